// Ports of 127.0.0.1 for servers that tests start.
#pragma once

// A port that was free a moment ago; -1 when none could be had.
int loopback_free_port();
// Whether something accepts connections on the port.
bool loopback_port_open(int port);
