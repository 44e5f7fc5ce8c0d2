// Texts, right-aligned decimal numbers and the field editors.
#include "screen/text.h"

#include <cstring>

#include "pc/keyboard.h"
#include "screen/graphics.h"

// Draws byte strings cell by cell and builds decimal output and field editing on top of that. The
// numeric editors turn a value into left-aligned digits followed by fill marks, pass that buffer
// to the line editor, and parse what it leaves. The line editor works in the caller's buffer, so
// edits stay there whichever key ends it, and the returned FieldExit tells the caller where to go
// next.
void drawText(int16_t column, int16_t row, int16_t attribute, const char* text) {
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p, ++column)
        drawChar(column, row, attribute, *p);
}

namespace {
constexpr int kDigitArea = 128;

// Digits least significant first, blanks up to `width`, then the first
// `width` characters reversed. The callers pass values of 0 or more; a
// negative value is written by its magnitude (there is no sign).
void formatDecimal(uint32_t value, int16_t width, char* out) {
    char digits[kDigitArea];
    int n = 0;
    // Runs at least once, so that 0 gives the digit 0 and not an empty number.
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < kDigitArea);
    while (n < width && n < kDigitArea) digits[n++] = ' ';
    int w = width < kDigitArea ? width : kDigitArea;
    // Starting at w - 1 drops the high digits of a number that is too long: 1234 in width 3 is
    // stored as 4321 and comes out as 234.
    for (int i = 0; i < w; ++i) out[i] = digits[w - 1 - i];
    out[w] = 0;
}

// Negating in unsigned arithmetic keeps the lowest int32_t defined: it gives 2147483648, which has
// no positive int32_t.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }
}  // namespace

void formatDecimal16(int16_t value, int16_t width, char* out) { formatDecimal(magnitude(value), width, out); }
void formatDecimal32(int32_t value, int16_t width, char* out) { formatDecimal(magnitude(value), width, out); }

FieldExit editLine(char* text, int16_t width, int16_t column, int16_t row, int16_t attribute) {
    int len = int(std::strlen(text));
    for (int i = len; i < width; ++i) text[i] = char(fieldFillChar);
    text[width] = 0;
    int cursor = 0;
    FieldExit result = Next;
    auto at = [&](int i) { return uint8_t(text[i]); };
    // Gives `width` for a full field, the index of the final NUL, so the result is a valid place
    // for a terminator or the cursor.
    auto firstFill = [&] {
        for (int i = 0; i < width; ++i)
            if (at(i) == fieldFillChar) return i;
        return int(width);
    };

    for (bool editing = true; editing;) {
        drawText(column, row, attribute, text);
        // Drawn after the text so that it stays on top; 3 - attribute swaps colours 1 and 2.
        drawChar(int16_t(column + cursor), row, int16_t(3 - attribute), at(cursor));
        pc::KeyCode k = pc::biosReadKey();
        switch (k) {
        case pc::key::Left:
            if (cursor > 0) --cursor;
            break;
        case pc::key::Right:
            // Stopping at the first fill mark keeps typed text free of gaps.
            if (at(cursor) != fieldFillChar && cursor < width) ++cursor;
            break;
        case pc::key::Home:
            cursor = 0;
            break;
        case pc::key::End:
            cursor = firstFill();
            break;
        case pc::key::Backspace:
            if (cursor > 0) {
                // Removes the character before the cursor and closes the gap: 12345 with the
                // cursor at 3 becomes 1245 and a fill mark.
                --cursor;
                for (int i = cursor; i < width - 1; ++i) text[i] = text[i + 1];
                text[width - 1] = char(fieldFillChar);
            }
            break;
        case pc::key::Enter:
            editing = false;
            break;
        case pc::key::Down:
            result = Next;
            editing = false;
            break;
        case pc::key::Up:
            result = Previous;
            editing = false;
            break;
        case pc::key::Esc:
        case pc::key::F1:
            result = Leave;
            editing = false;
            break;
        default:
            // Typing overwrites and does not insert; at the end of a full field the key is
            // ignored.
            if (k >= 0x20 && k <= 0xFF && cursor < width) text[cursor++] = char(k);
            break;
        }
    }
    text[firstFill()] = 0;
    drawText(column, row, attribute, text);
    return result;
}

namespace {
constexpr int kWorkBytes = 128;

// The number as a left-aligned text followed by fill marks, edited, read back.
FieldExit editNumber(int32_t& number, int32_t value, bool wide, int16_t width, int16_t column, int16_t row,
                     int16_t attribute) {
    char work[kWorkBytes];
    // Leaves room for the NUL that editLine puts at work[width].
    if (width > kWorkBytes - 1) width = kWorkBytes - 1;
    if (wide)
        formatDecimal32(value, width, work);
    else
        formatDecimal16(int16_t(value), width, work);
    // With width 4, 42 starts as two blanks and 42, and ends as 42 and two fill marks. The digit
    // that formatDecimal writes ends the loop.
    while (work[0] == ' ') {
        std::memmove(work, work + 1, size_t(width - 1));
        work[width - 1] = char(fieldFillChar);
    }
    FieldExit result = editLine(work, width, column, row, attribute);
    // Digits only, from the start; saturating so that no width overflows.
    int64_t n = 0;
    // An emptied field reads as 0, and 12a4 as 12. Once n reaches 1000000000000 further digits are
    // skipped, as the result is capped anyway.
    for (const char* p = work; *p >= '0' && *p <= '9'; ++p)
        if (n < 1000000000000LL) n = n * 10 + (*p - '0');
    number = n > INT32_MAX ? INT32_MAX : int32_t(n);
    return result;
}
}  // namespace

FieldExit editNumber16(int16_t* value, int16_t width, int16_t column, int16_t row, int16_t attribute) {
    int32_t n = 0;
    FieldExit r = editNumber(n, *value, false, width, column, row, attribute);
    // A number too large for 16 bits, such as 40000, leaves the old value in place.
    if (n <= 32767) *value = int16_t(n);
    return r;
}

FieldExit editNumber32(int32_t* value, int16_t width, int16_t column, int16_t row, int16_t attribute) {
    int32_t n = 0;
    FieldExit r = editNumber(n, *value, true, width, column, row, attribute);
    *value = n;
    return r;
}
