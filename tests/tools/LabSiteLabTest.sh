#!/usr/bin/env bash
# Self-test of tools/lab: builds labs of its own (unique prefixes), checks the facts the other lab
# tests rely on, and proves that "down" leaves nothing behind, also after an interrupted "up".
# Needs root; exits 77 (skip) otherwise.
# shellcheck disable=SC2016  # the bash -c snippets expand their own positional parameters
# shellcheck disable=SC2153  # the upper-case arrays come from the topology's eval below
set -euo pipefail

if [[ $EUID -ne 0 ]]; then
    echo "SKIP: lab tests need root"
    exit 77
fi

ROOT=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../.." && pwd)
LAB=$ROOT/tools/lab
# The site's facts: PC_NS, FAR_IP, DEVICES=(name|ip|mac|hostname|flags|title|prefix), HOST_RECORDS,
# BUILD (the same for every device, those only a discovery run finds too), SERVERS=(KIND-NAME),
# ADDRESS_GROUPS=(address|names|MACs), FOREIGN=(name|ip|mac|subnet), LATE=(name|ip|mac|ms),
# WEB=(name|ip|http|https|redirect|title|server|misbehaves), ONVIF=(name|ip|endpoint|name|hardware|location),
# MISBEHAVING=(name|ip), ...
eval "$(/usr/bin/python3 "$ROOT/tools/lab-site" topology shell)"
PREFIX=vtst$$
OTHER=vtst$$b
BROKEN=vtst$$c

failures=0
pass() { echo "ok    $*"; }
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }
expect() { # expect DESCRIPTION COMMAND... : passes when COMMAND succeeds
    local what=$1; shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
lab() { "$LAB" --prefix "$PREFIX" "$@"; }
quietly() { # runs a command, showing its output only when it fails
    local out lines rc=0
    out=$("$@" 2>&1) || rc=$?
    if ((rc != 0)); then
        mapfile -t lines <<<"$out"
        printf '      | %s\n' "${lines[@]}"
    fi
    return "$rc"
}

cleanup() {
    local p
    for p in "$PREFIX" "$OTHER" "$BROKEN"; do "$LAB" --prefix "$p" down >/dev/null 2>&1 || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Everything a prefix leaves on the machine: namespaces, resolver files, state, processes.
leftovers() {
    local p=$1
    ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^$p-" || true
    [[ -e /etc/netns/$p-pc ]] && echo "/etc/netns/$p-pc"
    [[ -e /run/vantrel-lab/$p ]] && echo "/run/vantrel-lab/$p"
    # Servers carry their state folder on the command line; "[/]" keeps grep from finding itself.
    grep -alsE -- "/run/vantrel-lab/${p}[/]" /proc/[0-9]*/cmdline | sed 's|^/proc/\([0-9]*\)/.*|process \1|' || true
}

host_links_before=$(ip -o link show | awk -F': ' '{print $2}' | sort)

# --- up, twice -------------------------------------------------------------------------------------
expect "up builds the lab" quietly lab up
expect "a second up keeps it" quietly lab up
if status=$(lab status 2>&1); then pass "status reports a complete lab"; else fail "status: $status"; fi
for server in dnsmasq "${SERVERS[@]}"; do
    expect "status reports $server running" grep -qE "^  ok +$server pid [0-9]+\$" <<<"$status"
done
expect "nothing of the lab appears in the host namespace" \
    test "$(ip -o link show | awk -F': ' '{print $2}' | sort)" = "$host_links_before"

# --- the computer ------------------------------------------------------------------------------------
expect "the computer has no default route" test -z "$(lab exec ip route show default)"
expect "the computer has no route out of the lab (route lookup only)" \
    bash -c '! "$@" >/dev/null 2>&1' _ "$LAB" --prefix "$PREFIX" exec ip route get 192.0.2.1
expect "ICMP datagram sockets are open to every group" \
    test "$(lab exec cat /proc/sys/net/ipv4/ping_group_range | tr -s '\t ' ' ')" = "$PING_GROUP_RANGE"
eth1=$(lab exec ip -o link show eth1)
expect "eth1 is an Ethernet adapter, administratively down" \
    bash -c '[[ $1 == *link/ether* && $1 != *"<"*",UP"* ]]' _ "$eth1"

# ARP replies to one request from the computer (a packet socket, never the computer's kernel):
# "MAC MS" per reply. arp_replies [-w MS] [--probe] ADDRESS
arp_replies() {
    lab probe arp "$@" | sed -n 's/.*: at \([0-9A-F:]*\) in \([0-9]*\)\.[0-9]* ms$/\1 \2/p' || true
}
macs_of() { awk '{print $1}' <<<"$1" | sort | xargs; }

# --- devices: configured MAC, and exactly that MAC (one of those sharing the address) from the computer
lab exec ip neigh flush all
for d in "${BUILD[@]}"; do
    IFS='|' read -r name ip mac _host flags _title _prefix <<<"$d"
    got=$(lab devexec "$name" cat /sys/class/net/eth0/address)
    expect "$name has MAC $mac" test "${got^^}" = "$mac"
done
for g in "${ADDRESS_GROUPS[@]}"; do
    IFS='|' read -r ip names macs <<<"$g"
    flags=
    for d in "${DEVICES[@]}"; do
        IFS='|' read -r name dip _mac _host dflags _title _prefix <<<"$d"
        [[ $dip == "$ip" ]] && flags+=$dflags
    done
    name=${names// //}
    rc=0
    lab probe ping -w 500 "$ip" >/dev/null || rc=$?
    if [[ $flags == *noping* ]]; then
        expect "$name ($ip) ignores ping" test "$rc" -eq 1
    else
        expect "$name ($ip) answers ping" test "$rc" -eq 0
    fi
    neigh=$(lab exec ip neigh show "$ip" dev eth0)
    got=$(awk '$2 == "lladdr" {print toupper($3)}' <<<"$neigh")
    expect "the computer resolves $ip to ${got:-nothing}, of $macs" bash -c '[[ -n $1 && " $2 " == *" $1 "* ]]' _ "$got" "$macs"
done

# --- devices sharing an address: each answers ARP; unplugged, the other alone ----------------------------
for g in "${ADDRESS_GROUPS[@]}"; do
    IFS='|' read -r ip names macs <<<"$g"
    [[ $names == *" "* ]] || continue
    expect "an ARP request for $ip is answered by $macs" test "$(macs_of "$(arp_replies "$ip")")" = "$macs"
    read -r first _others <<<"$names"
    read -r _ rest <<<"$macs"
    expect "unplug takes $first off the switch" quietly lab unplug "$first"
    expect "then only $rest answers for $ip" test "$(macs_of "$(arp_replies "$ip")")" = "$rest"
    lab exec ip neigh flush all
    expect "and $ip still answers ping" quietly lab probe ping "$ip"
    expect "plug puts $first back" quietly lab plug "$first"
    expect "then $macs answer again" test "$(macs_of "$(arp_replies "$ip")")" = "$macs"
done

# --- a device whose ARP answer comes late, from the lab's responder ------------------------------------------
for l in "${LATE[@]}"; do
    IFS='|' read -r name ip mac ms <<<"$l"
    expect "$name's kernel never answers ARP (arp_ignore 8)" \
        test "$(lab devexec "$name" cat /proc/sys/net/ipv4/conf/eth0/arp_ignore)" = 8
    for kind in request probe; do
        options=(-w $((ms + 700)))
        [[ $kind == probe ]] && options+=(--probe)
        replies=$(arp_replies "${options[@]}" "$ip")
        read -r got late <<<"$replies"
        expect "an ARP $kind for $ip is answered once, by $mac, after ${late:-?} ms (at least $ms)" \
            bash -c '[[ $1 == 1 && $2 == "$3" && $4 -ge $5 && $4 -lt $(($5 + 300)) ]]' _ \
            "$(grep -c . <<<"$replies")" "$got" "$mac" "${late:-0}" "$ms"
    done
    lab exec ip neigh flush all
    out=$(lab probe ping "$ip" || true)
    took=$(sed -n 's/.* in \([0-9]*\)\.[0-9]* ms$/\1/p' <<<"$out")
    expect "$name answers ping once the computer's ARP is answered (${took:-?} ms)" \
        bash -c '[[ -n $1 && $1 -ge $2 && $1 -lt 1000 ]]' _ "$took" "$ms"
    expect "unplug takes $name off the switch" quietly lab unplug "$name"
    expect "unplugged, $name answers no ARP" test -z "$(arp_replies -w $((ms + 300)) "$ip")"
    expect "plug puts $name back" quietly lab plug "$name"
    expect "plugged again, its responder answers late again" \
        bash -c '[[ $1 -ge $2 ]]' _ "$(arp_replies -w $((ms + 700)) "$ip" | awk '{print $2}')" "$ms"
done

# --- a factory-fresh device on a subnet of its own: only a packet socket finds it ----------------------------
for f in "${FOREIGN[@]}"; do
    IFS='|' read -r name ip mac subnet <<<"$f"
    expect "$name ($ip) is on $subnet, with no route anywhere else" \
        test "$(lab devexec "$name" ip -4 -o route show | awk '{print $1}' | xargs)" = "$subnet"
    expect "the computer has no route to $ip" bash -c '! "$@" >/dev/null 2>&1' _ "$LAB" --prefix "$PREFIX" exec \
        ip route get "$ip"
    rc=0
    lab probe ping -w 300 "$ip" >/dev/null 2>&1 || rc=$?
    expect "pinging $ip fails on the computer at once" test "$rc" -eq 2
    expect "an ARP probe (sender 0.0.0.0) for $ip is answered by $mac" test "$(macs_of "$(arp_replies --probe "$ip")")" = "$mac"
    expect "with rp_filter $(lab devexec "$name" cat /proc/sys/net/ipv4/conf/eth0/rp_filter) on $name, an ARP request from $PC_IP is answered too" \
        test "$(macs_of "$(arp_replies "$ip")")" = "$mac"
done

# --- routed host and the router's immediate unreachable ----------------------------------------------
expect "the far host $FAR_IP answers ping through the router" quietly lab probe ping "$FAR_IP"
expect "the far host has no neighbour entry on the computer (off-link)" \
    test -z "$(lab exec ip neigh show "$FAR_IP")"
rc=0
out=$(lab probe ping -w 3000 "$UNREACHABLE_IP") || rc=$?
expect "$UNREACHABLE_IP is host unreachable from the router ($out)" \
    bash -c '[[ $1 -eq 2 && $2 == *"icmp type 3 code 1 from $3"* ]]' _ "$rc" "$out" "$RT_LAN_IP"
# A router that had to try ARP first would take about 3 s; the unreachable route answers at once.
elapsed=$(sed -n 's/.* in \([0-9]*\)\.[0-9]* ms$/\1/p' <<<"$out")
expect "the unreachable comes at once (${elapsed:-?} ms)" test "${elapsed:-9999}" -lt 500

# --- IPv6 where the topology gives it, and the computer without its IPv4 address ----------------------
for d in "${BUILD[@]}"; do
    IFS='|' read -r name _ip _mac _host flags _title _prefix <<<"$d"
    want=1
    [[ ,$flags, == *,ipv6,* ]] && want=0
    expect "$name has disable_ipv6 $want on eth0" \
        test "$(lab devexec "$name" cat /proc/sys/net/ipv6/conf/eth0/disable_ipv6)" = "$want"
done
expect "address off takes the computer's IPv4 address away" quietly lab address off
expect "... eth0 has no IPv4 address left" test -z "$(lab exec ip -4 -o addr show dev eth0)"
expect "... the lab's probes still run there, known by its MAC" quietly lab probe echo6 -w 300
expect "address on gives it back" quietly lab address on
expect "... with its route: the far host answers ping" quietly lab probe ping "$FAR_IP"

# --- DNS -----------------------------------------------------------------------------------------------
for r in "${HOST_RECORDS[@]}"; do
    IFS='|' read -r name address <<<"$r"
    out=$(lab probe dns "$name" A || true)
    expect "DNS A: $name is $address" grep -qx "$name [0-9]* A $address" <<<"$out"
    out=$(lab probe dns "$address" PTR || true)
    expect "DNS PTR: $address is $name" grep -q "PTR $name\$" <<<"$out"
done
for r in "${A_ONLY[@]}"; do
    IFS='|' read -r name address <<<"$r"
    out=$(lab probe dns "$name" A || true)
    expect "DNS A only: $name is $address" grep -qx "$name [0-9]* A $address" <<<"$out"
done
for r in "${CNAMES[@]}"; do
    IFS='|' read -r name target canonical address <<<"$r"
    out=$(lab probe dns "$name" A || true)
    expect "DNS CNAME: $name -> $target" grep -qx "$name [0-9]* CNAME $target" <<<"$out"
    expect "DNS: the chain from $name ends at $canonical, $address" grep -qx "$canonical [0-9]* A $address" <<<"$out"
done
IFS='|' read -r name _target canonical address <<<"${CNAMES[0]}"
out=$(lab exec getent ahostsv4 "$name" | head -n 1 || true)
expect "the computer's resolver follows the chain ($out)" bash -c '[[ $1 == "$2 "*"$3" ]]' _ "$out" "$address" "$canonical"
rc=0
lab probe dns "nosuch.$DOMAIN" A >/dev/null || rc=$?
expect "DNS: an unknown name is an error answer" test "$rc" -eq 2

# --- web servers: who they say they are --------------------------------------------------------------
foreign=" ${FOREIGN[*]} "
# http NAME URL: the computer's GET of URL ("STATUS TITLE", "Server: ...", "Location: ..." lines); a
# foreign device's own namespace fetches it, since nothing reaches it from the computer.
http() {
    if [[ $foreign == *" $1|"* ]]; then
        lab devexec "$1" /usr/bin/python3 "$ROOT/tools/lab-site" probe http "$2"
    else
        lab probe http "$2"
    fi
}
# Every header and the start of the body of a GET, as the computer gets it: raw ADDRESS PORT PATH.
raw() {
    lab exec /usr/bin/python3 -c '
import socket, ssl, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=2)
if sys.argv[2] == "443":
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    c.check_hostname, c.verify_mode = False, ssl.CERT_NONE
    s = c.wrap_socket(s)
s.sendall(b"GET %s HTTP/1.0\r\nHost: %s\r\n\r\n" % (sys.argv[3].encode(), sys.argv[1].encode()))
out = b""
while len(out) < 65536:
    chunk = s.recv(4096)
    if not chunk:
        break
    out += chunk
print(out.decode("latin-1"))' "$@" || true
}
python='' both='' secured=0
for w in "${WEB[@]}"; do
    IFS='|' read -r name ip plain secure redirect title server misbehaves <<<"$w"
    if [[ $foreign != *" $name|"* && $misbehaves == no ]]; then
        [[ $plain == yes ]] && python+=$(raw "$ip" 80 /nothing | grep -i python || true)
        [[ $secure == yes ]] && python+=$(raw "$ip" 443 /nothing | grep -i python || true)
        [[ $plain == yes && $secure == yes && -z $both ]] && both="$name|$ip"
    fi
    [[ $secure == yes ]] && secured=$((secured + 1))
    [[ $title == - ]] && title=
    page=/
    [[ $redirect != - ]] && page=$redirect
    if [[ $misbehaves == yes ]]; then
        out=$(http "$name" "http://$ip/" || true)
        expect "$name's port 80: a valid head, Server $server, an endless page with no title" \
            test "$out" = "$(printf '200 \nServer: %s' "$server")"
        out=$(lab probe silent -w 1000 "$ip" 443 || true)
        expect "$name's port 443 takes the connection and stays silent ($out)" \
            test "$out" = "$ip:443: silent for 1000 ms"
        continue
    fi
    if [[ $redirect != - ]]; then
        out=$(http "$name" "http://$ip/" || true)
        expect "http://$ip/ answers 302 Found to $redirect" \
            test "$out" = "$(printf '302 \nServer: %s\nLocation: %s' "$server" "$redirect")"
    fi
    if [[ $plain == yes ]]; then
        out=$(http "$name" "http://$ip$page" || true)
        expect "http://$ip$page has the title '$title' and Server $server" \
            test "$out" = "$(printf '200 %s\nServer: %s' "$title" "$server")"
    else
        rc=0
        out=$(http "$name" "http://$ip/") || rc=$?
        expect "nothing listens on $name's port 80 ($out)" test "$rc" -eq 2
    fi
    if [[ $secure == yes ]]; then
        out=$(http "$name" "https://$ip$page" || true)
        expect "https://$ip$page (self-signed) has the title '$title' and Server $server" \
            test "$out" = "$(printf '200 %s\nServer: %s' "$title" "$server")"
    fi
done
expect "no server says it is Python, not even on an error page" test -z "$python"
# A client that connects and says nothing, on each port of a device, holds nobody up.
IFS='|' read -r name ip <<<"$both"
lab exec /usr/bin/python3 -c '
import socket, sys, time
held = [socket.create_connection((sys.argv[1], p)) for p in (80, 443) for _ in range(3)]
time.sleep(5)' "$ip" &
holder=$!
sleep 0.3
expect "with idle clients on both its ports, $name still answers on 80 and 443" \
    bash -c '"$@" http://$0/ >/dev/null && "$@" https://$0/ >/dev/null' "$ip" "$LAB" --prefix "$PREFIX" probe http
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
certs=$(find "/run/vantrel-lab/$PREFIX/tls" -name '*.crt' 2>/dev/null | wc -l)
expect "the certificates ($certs) are in the lab's state folder, none in the tree" \
    bash -c '(($1 == $2)) && ! git -C "$3" status --porcelain --ignored -- tools tests | grep -qE "\.(crt|key|pem)$"' \
    _ "$certs" "$secured" "$ROOT"

# --- WS-Discovery ----------------------------------------------------------------------------------------
expect "the switch does no multicast snooping" \
    bash -c '[[ $(ip -n "$0-$1" -d link show "$2") == *"mcast_snooping 0"* ]]' "$PREFIX" "$SW_NS" "$BRIDGE"
out=$(lab probe wsd -w 800 || true)
for o in "${ONVIF[@]}"; do
    IFS='|' read -r name ip endpoint oname hardware location <<<"$o"
    line=$(grep "^$ip match " <<<"$out" || true)
    # With IPv6 its link-local address follows in XAddrs.
    expect "a Probe from the computer finds $name: $oname, $hardware, $location, $endpoint" \
        bash -c '[[ $1 == "$2"* ]]' _ "$line" "$ip match endpoint=\"$endpoint\" name=\"$oname\" hardware=\"$hardware\"\
 location=\"$location\" types=\"dn:NetworkVideoTransmitter tds:Device\" xaddrs=\"http://$ip/onvif/device_service"
done
expect "only those answer with a ProbeMatch ($(grep -c ' match ' <<<"$out") matches)" \
    test "$(grep -c ' match ' <<<"$out")" -eq "${#ONVIF[@]}"
for m in "${MISBEHAVING[@]}"; do
    IFS='|' read -r name ip <<<"$m"
    expect "$name answers a Probe with malformed XML" grep -q "^$ip malformed: " <<<"$out"
    expect "and with a DTD (an entity bomb)" grep -q "^$ip refused: declares a DTD" <<<"$out"
done
out=$(lab probe wsd -w 800 --types "" || true)
expect "a Probe for any type finds them too" test "$(grep -c ' match ' <<<"$out")" -eq "${#ONVIF[@]}"
out=$(lab probe wsd -w 800 --types "tdn:NoSuchThing" || true)
expect "a Probe for another type finds none" test "$(grep -c ' match ' <<<"$out")" -eq 0

# --- a device added after a first sweep, then removed ------------------------------------------------
late=${SUBNET%.*}.77 # on the subnet, no machine of the topology
expect "add-device adds a device" quietly lab add-device late "$late" 0a:c5:d2:e1:77:77
expect "the added device answers ping" quietly lab probe ping "$late"
expect "the added device resolves to its MAC" \
    bash -c '[[ $("$@") == *"lladdr 0a:c5:d2:e1:77:77 "* ]]' _ "$LAB" --prefix "$PREFIX" exec ip neigh show "$late"
expect "status still passes with the extra device" quietly lab status
expect "del-device removes it" quietly lab del-device late
lab exec ip neigh flush all
rc=0
lab probe ping -w 300 "$late" >/dev/null || rc=$?
expect "the removed device no longer answers" test "$rc" -eq 1

# --- a second lab beside the first, with the camera VLAN -------------------------------------------------
expect "a second lab with another prefix comes up beside the first, with the camera VLAN" \
    quietly "$LAB" --prefix "$OTHER" up --vlan
expect "up --vlan again keeps it" bash -c '[[ $("$@") == *"already up"* ]]' _ "$LAB" --prefix "$OTHER" up --vlan
# Its status pings every device of the VLAN and checks each one's MAC in the computer's table.
expect "the second lab is complete, its camera VLAN answering" quietly "$LAB" --prefix "$OTHER" status
expect "the computer of the second lab holds the VLAN's address" \
    bash -c 'a=$1; shift; [[ $("$@") == *" $a/16 "* ]]' _ "$VLAN_PC_IP" "$LAB" --prefix "$OTHER" exec ip -o -4 addr show dev eth0
expect "the first lab has no camera VLAN" test ! -e "/run/netns/$PREFIX-$VLAN_NS"
expect "the first lab's computer has no address on it" \
    bash -c 'a=$1; shift; [[ $("$@") != *" $a/"* ]]' _ "$VLAN_PC_IP" "$LAB" --prefix "$PREFIX" exec ip -o -4 addr show dev eth0
expect "the second lab goes down" quietly "$LAB" --prefix "$OTHER" down
expect "the second lab left nothing" test -z "$(leftovers "$OTHER")"
expect "the first lab is still complete" quietly lab status

# --- an up interrupted while it makes the namespaces, and once a server runs; then down -----------------
made() { ip netns list 2>/dev/null | grep -c "^$BROKEN-" || true; }
serving() { compgen -G "/run/vantrel-lab/$BROKEN/pids/*.pid" >/dev/null; }
for point in made serving; do
    setsid "$LAB" --prefix "$BROKEN" up >/dev/null 2>&1 &
    victim=$!
    for _ in $(seq 500); do
        if [[ $point == made ]] && (($(made) > 0)); then break; fi
        if [[ $point == serving ]] && serving; then break; fi
        sleep 0.01
    done
    kill -KILL -- "-$victim" 2>/dev/null || true
    wait "$victim" 2>/dev/null || true
    rc=0
    "$LAB" --prefix "$BROKEN" status >/dev/null 2>&1 || rc=$?
    echo "      (up interrupted at '$point': status exit $rc, $(made) namespaces made)"
    expect "down after an interrupted up succeeds" quietly "$LAB" --prefix "$BROKEN" down
    expect "down after an interrupted up leaves nothing" test -z "$(leftovers "$BROKEN")"
done

# --- down --------------------------------------------------------------------------------------------------
expect "down removes the lab" quietly lab down
left=$(leftovers "$PREFIX")
expect "nothing with the prefix $PREFIX remains${left:+: $left}" test -z "$left"
expect "down twice is harmless" quietly lab down
rc=0
lab status >/dev/null 2>&1 || rc=$?
expect "status fails when the lab is not up" test "$rc" -ne 0

if ((failures)); then
    echo "lab self-test: $failures failure(s)"
    exit 1
fi
echo "lab self-test: all passed"
