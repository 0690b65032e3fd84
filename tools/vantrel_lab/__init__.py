"""The lab's Python side: an installer's site in network namespaces, its emulated devices and
the probes that check it. tools/lab (bash) makes the namespaces; everything else is here.

  topology    tools/lab-topology.json, checked, and whether a process is inside a lab
  lifecycle   a lab's state, servers, devices and teardown
  selfcheck   tools/lab status: the site shown and checked from its computer
  processes   the ip command, the servers' start-up handshake, ending processes
  web         a device's web server (also a hostile one)
  wsd         a device's WS-Discovery responder, over IPv6 too (also a hostile one)
  arp         a late device's ARP responder
  ssdp        a device's SSDP responder and its description.xml (also a hostile one)
  mdns        a device's mDNS responder over IPv4 and IPv6 (also a hostile one)
  talkers     devices that speak unasked: gratuitous ARP and ARP for a gateway, DHCP, LLDP
  probes      ping, DNS, HTTP, ARP, WS-Discovery (IPv4 and IPv6), SSDP, mDNS, the IPv6
              all-nodes echo, listening, and silence, from inside the lab
  cli         the one command line: tools/lab-site, or python3 -m vantrel_lab with tools/ on the path

Standard library only.
"""
