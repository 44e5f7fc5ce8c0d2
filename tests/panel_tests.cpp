// The parameter panel's values and the Edit Parms form: its fields, their
// limits, the two notes, and how the form is moved through and left.
#include <cstring>
#include <string>

#include "editor/panel.h"
#include "editor/state.h"
#include "pc/keyboard.h"
#include "screen/graphics.h"
#include "screen/text.h"
#include "tests/editor_fixture.h"
#include "tests/machine.h"

using namespace pc::key;
using testmachine::pressKeys;
using testmachine::textAt;

namespace {
// The size follows from the machine layout: 458752 bytes are free from 0x3000:0, and the sample
// buffer starts 5200 bytes in, at 0x3145:0 (5200 / 16 = 0x145 paragraphs). That leaves 453552
// bytes, the figure the tests below expect on the panel, so the two constants and
// sampleBufferStart have to change together.
constexpr int32_t kMaxBuffer = 458752 - 5200;
// Both notes are compared letter for letter with what stands on row 21, so their wording has to
// follow the form's own text exactly.
const char* const kMurNote = "NOTE: .MUR files larger than 60000 bytes CANNOT by used by WAKEBELL";
const char* const kBinNote = "NOTE: .BIN files Must Be 45000 bytes or smaller";

// The started editor on a blank screen, so that only the panel and the
// form draw on it.
class Panel : public testmachine::StartedEditor {
protected:
    void SetUp() override {
        StartedEditor::SetUp();
        initGraphics(14, 12, 9, 0);
    }
    static std::string text(int row, int column, int width, int attribute = 2) {
        return textAt(row, column, column + width - 1, attribute);
    }
    // Types a whole new value into the field being edited: the old digits
    // are removed first (End, then Backspace over the field).
    static void typeValue(const char* digits) {
        pressKeys({End});
        for (int i = 0; i < 7; ++i) pressKeys({Backspace});
        testmachine::typeText(digits);
    }
    static void downTo(int field) {
        for (int i = 0; i < field; ++i) pressKeys({Down});
    }
    // Runs the form with the keys pressed so far; true when it returned.
    static bool runForm() { return testmachine::runUntilOutOfKeys(editParms); }
};
}  // namespace

TEST_F(Panel, StartUpValues) {
    drawParameterPanel();
    EXPECT_EQ(text(0, 60, 6), "0.1777");  // 640 bytes at 3600 bytes per second
    EXPECT_EQ(text(5, 25, 7), " 453552");
    // 453552 / 3600 is 125.986..., so the hundredths are cut off, not rounded. The width 640 /
    // 3600 = 0.17777... is cut to 0.1777 in the same way.
    EXPECT_EQ(text(6, 25, 10), "    125.98");
    EXPECT_EQ(text(8, 25, 7), " 453552");
    EXPECT_EQ(text(9, 25, 7), "   3600");
    EXPECT_EQ(text(10, 25, 10), "    125.98");
    EXPECT_EQ(text(11, 25, 7), "      5");
    EXPECT_EQ(text(12, 25, 7), "      5");
    EXPECT_EQ(text(13, 25, 4), ".MUR");
    // Without both marks set, the marked size and time show NA, padded with blanks to a fixed
    // width.
    EXPECT_EQ(text(5, 61, 8), "NA      ");
    EXPECT_EQ(text(6, 61, 11), "NA         ");
}

TEST_F(Panel, ValuesForOtherStates) {
    struct Case {
        const char* name;
        int32_t bufferBytes;
        int16_t bytesPerSecond;
        int32_t markStart, markEnd;
        uint16_t fileKind;
        int row, column, width;
        const char* expected;
    };
    // Each case sets five inputs and looks at one value on the panel. The marked size is end minus
    // start, 4600 - 1000 = 3600 bytes, which at 3600 bytes per second makes 1.00 s; the width is
    // 640 / speed, so 640 / 20000 gives 0.0320.
    const Case cases[] = {
        {"tiny time", 50, 1000, -1, -1, 1, 10, 25, 10, "      0.05"},
        {"ten seconds", 36000, 3600, -1, -1, 1, 10, 25, 10, "     10.00"},
        {"marked size", 36000, 3600, 1000, 4600, 1, 5, 61, 7, "   3600"},
        {"marked time", 36000, 3600, 1000, 4600, 1, 6, 61, 10, "      1.00"},
        {"only one mark", 36000, 3600, 1000, -1, 1, 5, 61, 8, "NA      "},
        {"BIN", 36000, 3600, -1, -1, 0, 13, 25, 4, ".BIN"},
        {"any other kind is MUR", 36000, 3600, -1, -1, 7, 13, 25, 4, ".MUR"},
        {"width at 1000", 36000, 1000, -1, -1, 1, 0, 60, 6, "0.6400"},
        {"width at 20000", 36000, 20000, -1, -1, 1, 0, 60, 6, "0.0320"},
        // A damaged speed of 0: every division yields 0.
        {"width at 0", 36000, 0, -1, -1, 1, 0, 60, 6, "0.0000"},
        {"time at 0", 36000, 0, -1, -1, 1, 10, 25, 10, "      0.00"},
        {"max time at 0", 36000, 0, -1, -1, 1, 6, 25, 10, "      0.00"},
        {"marked time at 0", 36000, 0, 10, 20, 1, 6, 61, 10, "      0.00"},
    };
    // The state and the screen are not reset between cases: each panel is drawn over the one
    // before, so a shorter value must fully cover a longer one. A new case that depends on another
    // editorState field has to set it in this loop as well.
    for (const Case& c : cases) {
        editorState.bufferBytes = c.bufferBytes;
        editorState.bytesPerSecond = c.bytesPerSecond;
        editorState.markStart = c.markStart;
        editorState.markEnd = c.markEnd;
        editorState.fileKind = c.fileKind;
        drawParameterPanel();
        EXPECT_EQ(text(c.row, c.column, c.width), c.expected) << c.name;
    }
}

// The far end mark makes the marked size and time wide numbers. The padded NA texts, 8 and 11
// characters, are one wider than the value fields of 7 and 10, so no digit may remain once a mark
// is gone.
TEST_F(Panel, NaTextsCoverTheMarkedValuesAgain) {
    editorState.markStart = 0;
    editorState.markEnd = 4000000;
    drawParameterPanel();
    editorState.markEnd = -1;
    drawParameterPanel();
    EXPECT_EQ(text(5, 61, 8), "NA      ");
    EXPECT_EQ(text(6, 61, 11), "NA         ");
}

// The row 23 text is there before the form opens, so finding 23 blanks afterwards shows that the
// form cleared it.
TEST_F(Panel, FormShowsItsHelpAndEndsWithThePanelRedrawn) {
    drawText(0, 23, 2, "left over from the menu");
    pressKeys({Esc});
    ASSERT_TRUE(runForm());
    EXPECT_EQ(text(17, 0, 41), "Use up and down arrow keys to move cursor");
    EXPECT_EQ(text(18, 0, 51), "Change the options you wish, then press ESC to exit");
    EXPECT_EQ(text(23, 0, 23), std::string(23, ' '));
    EXPECT_EQ(text(8, 25, 7), " 453552");
}

TEST_F(Panel, FieldsAcceptAndRefuse) {
    struct Case {
        const char* name;
        int field;
        uint16_t fileKind;
        int32_t maxBufferBytes, bufferBytes;
        const char* typed;
        int32_t expected;      // the field's value after the form
        const char* note;      // on row 21, or null for none
    };
    // Moving down through Buffer Size stores its value again, so the cases
    // of later fields start below 60000 bytes, where no note is drawn.
    const int32_t m = kMaxBuffer;
    const Case cases[] = {
        {"speed 500", 1, 1, m, 36000, "500", 3600, nullptr},
        {"speed 999", 1, 1, m, 36000, "999", 3600, nullptr},
        {"speed 1000", 1, 1, m, 36000, "1000", 1000, nullptr},
        {"speed 20000", 1, 1, m, 36000, "20000", 20000, nullptr},
        {"speed 20001", 1, 1, m, 36000, "20001", 3600, nullptr},
        {"speed 25000", 1, 1, m, 36000, "25000", 3600, nullptr},
        {"speed 40000, above 16 bits' sign", 1, 1, m, 36000, "40000", 3600, nullptr},
        {"speed too big for 16 bits", 1, 1, m, 36000, "99999", 3600, nullptr},
        {"speed emptied", 1, 1, m, 36000, "", 3600, nullptr},
        {"start 0", 3, 1, m, 36000, "0", 5, nullptr},
        {"start 1", 3, 1, m, 36000, "1", 1, nullptr},
        {"start 9", 3, 1, m, 36000, "9", 9, nullptr},
        {"start 10", 3, 1, m, 36000, "10", 5, nullptr},
        {"end 0", 4, 1, m, 36000, "0", 5, nullptr},
        {"end 1", 4, 1, m, 36000, "1", 1, nullptr},
        {"end 9", 4, 1, m, 36000, "9", 9, nullptr},
        {"end 10", 4, 1, m, 36000, "10", 5, nullptr},
        {"MUR at capacity", 0, 1, m, 1000, "453552", m, kMurNote},
        {"MUR one byte more", 0, 1, m, 1000, "453553", 1000, nullptr},
        {"MUR 60000", 0, 1, m, 1000, "60000", 60000, nullptr},
        {"MUR 60001", 0, 1, m, 1000, "60001", 60001, kMurNote},
        {"MUR 0", 0, 1, m, 1000, "0", 0, nullptr},
        {"BIN 45000", 0, 0, m, 1000, "45000", 45000, nullptr},
        {"BIN 45001", 0, 0, m, 1000, "45001", 1000, kBinNote},
        {"BIN within 45000 above capacity", 0, 0, 40000, 1000, "42000", 1000, nullptr},
        {"BIN above both", 0, 0, 40000, 1000, "50000", 1000, kBinNote},
        {"time unchanged keeps the fraction", 2, 1, m, 36100, "10", 36100, nullptr},
        {"time 9 s", 2, 1, 36000, 18000, "9", 32400, nullptr},
        {"time equal to capacity", 2, 1, 36000, 18000, "10", 18000, nullptr},
        {"time 0 s", 2, 1, 36000, 18000, "0", 0, nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        editorState.fileKind = c.fileKind;
        editorState.maxBufferBytes = c.maxBufferBytes;
        editorState.bufferBytes = c.bufferBytes;
        downTo(c.field);
        typeValue(c.typed);
        pressKeys({Esc});
        ASSERT_TRUE(runForm()) << c.name;
        int32_t value = 0;
        switch (c.field) {
        case 0:
        case 2:
            value = editorState.bufferBytes;
            break;
        case 1:
            value = editorState.bytesPerSecond;
            break;
        case 3:
            value = editorState.startSensitivity;
            break;
        case 4:
            value = editorState.endSensitivity;
            break;
        }
        EXPECT_EQ(value, c.expected) << c.name;
        // A refusal says nothing elsewhere either: the rows below the
        // form's help stay blank in every colour.
        for (int row : {19, 20, 22, 23})
            for (int colour = 1; colour <= 3; ++colour)
                EXPECT_EQ(text(row, 0, 80, colour), std::string(80, ' ')) << c.name << " row " << row;
        std::string note = text(21, 0, 70, 3);
        if (c.note) {
            EXPECT_EQ(note.substr(0, std::strlen(c.note)), c.note) << c.name;
        } else {
            EXPECT_EQ(note, std::string(70, ' ')) << c.name;
        }
    }
}

// If Up left the first field or wrapped to the last, 2000 would be typed somewhere else and the
// size would stay 1000.
TEST_F(Panel, UpOnTheFirstFieldStaysThere) {
    editorState.bufferBytes = 1000;
    pressKeys({Up});
    typeValue("2000");
    pressKeys({Esc});
    ASSERT_TRUE(runForm());
    EXPECT_EQ(editorState.bufferBytes, 2000);
}

TEST_F(Panel, FileKindFieldIsTheLastAndKeepsTheForm) {
    downTo(5);
    // Down, Enter and an unknown letter must neither leave the field nor change the kind; 'b' then
    // still reaches it and chooses .BIN.
    pressKeys({Down, Enter, 'x', 'b'});
    // Still on the kind field: a following Esc only closes.
    pressKeys({Esc});
    ASSERT_TRUE(runForm());
    EXPECT_EQ(editorState.fileKind, 0);
    EXPECT_EQ(text(13, 25, 4), ".BIN");
    EXPECT_EQ(editorState.endSensitivity, 5);

    // M and m choose MUR; Up goes back to End Sensitivity.
    downTo(5);
    // The form opens on its first field again, so the second run has to walk down anew. Each
    // letter replaces the choice before it, and the final 'm' leaves .MUR.
    pressKeys({'M', 'b', 'm', Up});
    typeValue("7");
    // F1 closes the form as Esc does and also stores the 7 just typed.
    pressKeys({F1});
    ASSERT_TRUE(runForm());
    EXPECT_EQ(editorState.fileKind, 1);
    EXPECT_EQ(editorState.endSensitivity, 7);
}

TEST_F(Panel, KindFieldShowsTheKindInAttribute1WhileItWaits) {
    downTo(5);
    pressKeys({'B'});
    // With no Esc in the script the run stops inside the field, so the screen can be examined as
    // it looks during editing.
    EXPECT_FALSE(runForm());  // out of keys while the field waits
    EXPECT_EQ(text(13, 25, 4, 1), ".BIN");
}

// The new speed is stored and the panel redrawn with it: 640 / 8000 = 0.0800. The marks, the view
// offset and the unsaved flag must come through unchanged.
TEST_F(Panel, EscStoresWhatWasTypedAndClosesTheForm) {
    editorState.markStart = 10;
    editorState.markEnd = 20;
    editorState.viewOffset = 77;
    editorState.unsaved = 1;
    downTo(1);
    typeValue("8000");
    pressKeys({Esc});
    ASSERT_TRUE(runForm());
    EXPECT_EQ(editorState.bytesPerSecond, 8000);
    EXPECT_EQ(text(9, 25, 7), "   8000");
    EXPECT_EQ(text(0, 60, 6), "0.0800");
    EXPECT_EQ(editorState.markStart, 10);
    EXPECT_EQ(editorState.markEnd, 20);
    EXPECT_EQ(editorState.viewOffset, 77);
    EXPECT_EQ(editorState.unsaved, 1);
}

TEST_F(Panel, RecordingTimeFieldBlanksTheHundredthsWhileEditing) {
    editorState.bufferBytes = 36100;
    downTo(2);
    EXPECT_FALSE(runForm());  // waiting in the Recording Time field
    // The time takes columns 25 to 34, so 36100 / 3600 = 10.02 has its hundredths in columns 33
    // and 34. Only whole seconds are edited.
    EXPECT_EQ(text(10, 33, 2), "  ");
}

// On the way to Recording Time the form passes the speed field, which stores its value again. A
// speed below 1000 is refused there, so the damaged value is still in place when the seconds are
// multiplied by it.
TEST_F(Panel, DamagedSpeedDoesNotBreakTheForm) {
    editorState.bytesPerSecond = 0;
    editorState.bufferBytes = 5000;
    downTo(2);
    typeValue("3");  // 3 s at 0 bytes per second: 0 bytes
    pressKeys({Esc});
    ASSERT_TRUE(runForm());
    EXPECT_EQ(editorState.bufferBytes, 0);

    SetUp();
    // The speed field reads -500 back as 500 and refuses it; then 3 s at
    // -500 bytes per second would be a negative size, which is refused.
    editorState.bytesPerSecond = -500;
    editorState.bufferBytes = 5000;
    downTo(2);
    typeValue("3");
    pressKeys({Esc});
    ASSERT_TRUE(runForm());
    EXPECT_EQ(editorState.bytesPerSecond, -500);
    EXPECT_EQ(editorState.bufferBytes, 5000);
}
