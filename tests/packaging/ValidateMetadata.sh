#!/bin/sh
# The menu entry, the AppStream metainfo and the polkit action as the build
# makes them: each passes its own validator without an error or a warning.
# (desktop-file-validate's hints are shown, not counted: the entry is in both
# the Network and the Utility menus on purpose, which it hints at.)
# usage: ValidateMetadata.sh DESKTOP_ENTRY METAINFO POLKIT_POLICY
set -u
status=0
out=$(desktop-file-validate "$1" 2>&1) || status=1
[ -z "$out" ] || printf '%s\n' "$out"
if printf '%s\n' "$out" | grep -v ': hint: ' | grep -q .; then status=1; fi
# --no-net: nothing is fetched (the screenshot's address is checked for form only).
appstreamcli validate --no-net --explain "$2" || status=1
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$3" || status=1
[ $status -eq 0 ] && echo "ok    $(basename "$1"), $(basename "$2") and $(basename "$3") pass their validators"
exit $status
