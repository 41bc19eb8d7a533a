#pragma once
#include <QString>

// Text that other people wrote, made safe to draw next to ours.
//
// A name may hold bidirectional controls: an override (U+202E) in
// "Alice\u202E (admin)" turns the rest of the line around, and one in a file
// name ("Report\u202Excod.exe") shows "Reportexe.docx". Names are therefore
// drawn isolated: whatever they hold stays inside them and cannot reorder the
// text around them. File names lose their bidi controls altogether, so their
// ending reads as it is.
namespace Bidi {
// Embeddings, overrides, isolates and the three direction marks.
bool isControl(char32_t c);
// Characters that draw nothing although they are there: every format
// character (bidi controls, zero-width space and joiners, word joiner, soft
// hyphen, byte-order mark, tags), the combining grapheme joiner and the
// Hangul fillers, which look like blank space.
bool isInvisible(char32_t c);

// Isolates (U+2066...U+2069) and overrides (U+202D, U+202E): what a name
// could use to close our isolate early or turn its own letters around.
bool isIsolateOrOverride(char32_t c);
// "\u2068" + name + "\u2069" (first-strong isolate ... pop directional
// isolate), the name's own isolates and overrides dropped first: a pop in
// "Mallory\u2069\u202E (admin)" would otherwise close the isolate early
// and let the override turn the text after it around. A name that holds
// nothing else gives an empty text. For showing only: the name itself, as
// stored, sent or searched, never changes.
QString isolate(const QString& name);
// The text without its bidi controls.
QString withoutControls(const QString& text);
// The text from its first character that shows on (the invisible ones in
// front dropped): what an avatar's letter is taken from. Characters further
// in stay, such as the joiners inside an emoji.
QString fromFirstVisible(const QString& text);
// An avatar's letter: the first user-perceived character that shows (a
// letter with its accents, a whole emoji sequence), upper-cased; "" when
// nothing shows. Every letter avatar takes it from the name shown beside it,
// so a person reads the same letter wherever they appear.
QString initial(const QString& shownName);
// A peer's file name as it is shown and saved: without bidi controls.
inline QString fileName(const QString& name) { return withoutControls(name); }
// A file name without its controls, isolated for showing.
inline QString shownFileName(const QString& name) { return isolate(withoutControls(name)); }
}  // namespace Bidi
