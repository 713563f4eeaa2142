// Purge and account deletion (stub until the module lands).
#pragma once

// Runs the periodic purge when one is configured and due.
void purge_auto();
