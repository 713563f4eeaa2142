// Diagnostics pages: the settings listing and the test page (stub until
// the module lands; their commands answer "Command not available"). The
// branding texts they show are version.h's.
#pragma once
