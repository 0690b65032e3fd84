#!/usr/bin/env bash
# tools/check-layers passes on the tree, and catches a lower layer reaching up.
set -euo pipefail
ROOT=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../.." && pwd)
CHECK=$ROOT/tools/check-layers
failures=0
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }

if out=$("$CHECK" "$ROOT"); then echo "ok    the tree keeps its layers"; else fail "the tree: $out"; fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# file that gets the include | the include | must it be refused
cases=(
  "net/Pingcl.cpp|shell/MainWindow.h|yes"
  "toolkit/kwTools.cpp|net/Pingcl.h|yes"
  "scan/DeviceLists.cpp|cli/ScanCommand.h|yes"
  "scan/DeviceLists.cpp|toolkit/widgets/PopupMenucl.h|yes"
  "vendors/VendorLookup.cpp|net/Ipv4Text.h|yes"
  "helper/ArpSweep.cpp|net/ArpEngine.h|yes"
  "helper/ArpSweep.cpp|toolkit/kwTools.h|yes"
  "link/ArpFrame.cpp|toolkit/kwTools.h|yes"
  "base/UntrustedText.cpp|link/ArpFrame.h|yes"
  "scan/SweepController.cpp|discovery/NetworkIdentityProbe.h|yes"
  "windows/DeviceListModel.cpp|discovery/HtmlTitle.h|yes"
  "discovery/ProbeMatches.cpp|scan/DeviceRow.h|yes"
  "windows/AboutWindow.cpp|shell/MainWindow.h|yes"
  "cli/ScanCommand.cpp|windows/AboutWindow.h|yes"
  "cli/ScanCommand.cpp|discovery/NetworkIdentityProbe.h|yes"
  "shell/MainWindow.cpp|discovery/NetworkIdentityProbe.h|yes"
  "scan/SweepController.cpp|app/SweepParts.h|yes"
  "app/SweepParts.cpp|shell/MainWindow.h|yes"
  "toolkit/widgets/PopupMenucl.cpp|toolkit/kwTools.h|no"
  "scan/DeviceLists.cpp|vendors/VendorLookup.h|no"
  "scan/SweepController.cpp|discovery/IdentityProbe.h|no"
  "helper/ArpSweep.cpp|link/LinkAdapter.h|no"
  "app/SweepParts.cpp|discovery/NetworkIdentityProbe.h|no"
  "cli/ScanCommand.cpp|app/SweepParts.h|no"
  "shell/MainWindow.cpp|app/SweepParts.h|no"
  "shell/MainWindow.cpp|windows/AboutWindow.h|no"
)
for c in "${cases[@]}"; do
    IFS='|' read -r file include refused <<<"$c"
    rm -rf "$scratch/src"
    cp -r "$ROOT/src" "$scratch/src"
    printf '#include "%s"\n' "$include" >>"$scratch/src/$file"
    rc=0
    out=$("$CHECK" "$scratch") || rc=$?
    if [[ $refused == yes ]]; then
        if ((rc == 1)) && [[ $out == *"src/$file:"*"$include"* ]]; then echo "ok    refused: $file includes $include"
        else fail "not refused: $file includes $include (exit $rc: $out)"; fi
    else
        if ((rc == 0)); then echo "ok    allowed: $file includes $include"
        else fail "refused although allowed: $file includes $include: $out"; fi
    fi
done

# A link the graph does not allow is refused in the layer's CMakeLists.txt too.
# layer | the library it is made to link
links=(
  "helper|vantrel_net"
  "link|vantrel_toolkit"
  "scan|vantrel_shell"
  "scan|vantrel_app"
  "app|vantrel_toolkit_widgets"
)
for c in "${links[@]}"; do
    IFS='|' read -r layer library <<<"$c"
    rm -rf "$scratch/src"
    cp -r "$ROOT/src" "$scratch/src"
    printf 'target_link_libraries(vantrel_%s PRIVATE %s)\n' "$layer" "$library" >>"$scratch/src/$layer/CMakeLists.txt"
    rc=0
    out=$("$CHECK" "$scratch") || rc=$?
    if ((rc == 1)) && [[ $out == *"src/$layer/CMakeLists.txt:"*"$library"* ]]; then echo "ok    refused: $layer links $library"
    else fail "not refused: $layer links $library (exit $rc: $out)"; fi
done
((failures == 0))
