// Stub bodies of the filter rules.
#include "rules.h"

void ract_init(std::string_view, std::string_view, std::string_view, std::string_view,
               std::string_view)
{
}
void rhdr_init(std::string_view, std::string_view, std::string_view, std::string_view,
               std::string_view, std::string_view, std::string_view)
{
}
