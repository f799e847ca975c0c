#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include "screen/glyph_set.h"
#include "screen/terminfo.h"

namespace datconv {
namespace {

// The locale's character set, asked without changing the program's own
// locale (which stays "C" for everything else).
bool localeIsUtf8() {
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    const char* codeset = ::nl_langinfo_l(CODESET, locale);
    bool utf8 = codeset && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
    ::freelocale(locale);
    return utf8;
}

}  // namespace

GlyphSet GlyphSet::forTerminal(const char* term, int fd) {
    if (localeIsUtf8()) return utf8();
    auto lines = terminfoLineDrawing(term, fd);
    if (!lines) return ascii();
    return lineDrawing(lines->acsc, lines->enter, lines->exit, lines->enable);
}

}  // namespace datconv
