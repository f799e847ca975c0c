#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include "screen/glyph_set.h"
#include "screen/terminfo.h"

namespace datconv {
namespace {

// The locale's character set, asked without changing the program's own
// locale (which stays "C" for everything else): the environment's locale is
// made this thread's for the one question. Asked through uselocale rather
// than nl_langinfo_l, which in a statically linked glibc (2.36) can answer
// the C locale's character set for a UTF-8 locale newlocale has just loaded.
bool localeIsUtf8() {
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    const locale_t previous = ::uselocale(locale);
    const char* codeset = ::nl_langinfo(CODESET);
    bool utf8 = codeset && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
    ::uselocale(previous);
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
