"""The lab's Python side: an installer's site in network namespaces, its emulated devices and
the probes that check it. tools/lab (bash) makes the namespaces; everything else is here.

  topology    tools/lab-topology.json, checked, and whether a process is inside a lab
  lifecycle   a lab's state, servers, devices and teardown
  selfcheck   tools/lab status: the site shown and checked from its computer
  processes   the ip command, the servers' start-up handshake, ending processes
  web         a device's web server (also a hostile one)
  wsd         a device's WS-Discovery responder (also a hostile one)
  arp         a late device's ARP responder
  probes      ping, DNS, HTTP, ARP, WS-Discovery and silence, from inside the lab
  cli         the one command line: tools/lab-site, or python3 -m vantrel_lab with tools/ on the path

Standard library only.
"""
