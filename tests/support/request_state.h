// Puts every process-wide state of a request back to its start, for unit
// tests that drive handlers in-process.
#pragma once

void reset_request_state();
