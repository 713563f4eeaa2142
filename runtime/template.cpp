// Stub body of the template engine.
#include "template.h"

#include "output.h"

void tpl_show(std::string_view) { g_out.template_shown = true; }
