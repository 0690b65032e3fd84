/*
 * Feed answers true while complete_ is unset, and Title gives an empty string.
 */
#include "net/HtmlTitle.h"

bool HtmlTitle::Feed(std::string_view) { return !complete_; }

std::string HtmlTitle::Title() const { return {}; }
