// The bounds put on a script before libass reads it, case by case: real lines and headers pass
// byte for byte, and the values of the scripts that stalled the drawing come out clamped.
#include "visual/subtitle_script_bounds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the long inputs and their expected outputs from a short piece, which may hold more than
// one byte: the two bytes C3 A9 repeated 2500 times make 5000 bytes but 2500 characters. A count
// of zero or less gives an empty string.
std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One call of BoundSubtitleText. The case's name ends up in the failure message, and a case whose
// text must pass untouched carries the same string twice.
struct TextCase {
  const char* what;
  // Both are strings initialised by position, so swapping input and expectation in a row still
  // compiles.
  std::string text, bounded;
};

// Each row is compared whole, so kept bytes count as much as clamped ones. An overflow such as
// 1e999 reads as infinity and loses its number but not its tag, giving \blur, while 1e308 is still
// finite and clamps to 1000. With 300,000 open braces no closing one exists, so each is a letter
// written as two bytes; the limit counts letters of the input, so 2000 of them come out as 4000
// bytes. The two-byte letters likewise stop at 2000 characters, not 2000 bytes.
const TextCase kTextCases[] = {
    {"a karaoke line", "{\\k50}Twin{\\kf80}kle {\\ko60}lit{\\K40}tle", "{\\k50}Twin{\\kf80}kle {\\ko60}lit{\\K40}tle"},
    {"a typeset sign",
     "{\\pos(192,108)\\frz30\\org(0,0)\\fad(300,300)\\t(0,1500,\\fs60\\1c&H0000FF&\\frx360)\\clip(10,10,200,100)"
     "\\bord4\\shad3\\be2\\blur3\\fscx120\\fsp10\\fax0.5\\fnDejaVu Sans\\an5\\fsc\\b700}Sign\\Nnext\\hline",
     "{\\pos(192,108)\\frz30\\org(0,0)\\fad(300,300)\\t(0,1500,\\fs60\\1c&H0000FF&\\frx360)\\clip(10,10,200,100)"
     "\\bord4\\shad3\\be2\\blur3\\fscx120\\fsp10\\fax0.5\\fnDejaVu Sans\\an5\\fsc\\b700}Sign\\Nnext\\hline"},
    {"a drawing", "{\\p1\\pos(10,10)}m 0 0 l 100 0 100 100 0 100 b 50 150 0 150 0 100{\\p0}",
     "{\\p1\\pos(10,10)}m 0 0 l 100 0 100 100 0 100 b 50 150 0 150 0 100{\\p0}"},
    {"a moving line off screen and back", "{\\move(-800,-99999,99999,300,0,4000)}Moving",
     "{\\move(-800,-99999,99999,300,0,4000)}Moving"},
    {"a huge size", "{\\fs99999999}Huge", "{\\fs1000}Huge"},
    {"huge and negative scales", "{\\fscx2147483647\\fscy-5000}Wide", "{\\fscx1000\\fscy-1000}Wide"},
    {"a size step", "{\\fs+99999\\fs-35097}Steps", "{\\fs+1000\\fs-1000}Steps"},
    {"huge blurs", "{\\blur99999999\\be2147483647}Blurred", "{\\blur25\\be8}Blurred"},
    {"libass's own largest blurs", "{\\blur100\\be127}Blurred", "{\\blur25\\be8}Blurred"},
    {"borders, shadows and spacing", "{\\bord9999\\xbord-9999\\ybord65\\shad-2147483648\\xshad5000\\fsp99999999}B",
     "{\\bord64\\xbord-64\\ybord64\\shad-100\\xshad100\\fsp100}B"},
    {"shears and a weight", "{\\fax1000\\fay-20\\b100000}S", "{\\fax10\\fay-10\\b1000}S"},
    {"rotations", "{\\frz-2147483648\\frx1e9\\fry36000\\fr99999}R", "{\\frz-36000\\frx36000\\fry36000\\fr36000}R"},
    {"a move's points but not its times", "{\\move(-2147483648,0,300,300,0,99999999)}M",
     "{\\move(-100000,0,300,300,0,99999999)}M"},
    {"an origin and a baseline far away", "{\\org(2147483647,-2147483647)\\pbo99999999}O",
     "{\\org(100000,-100000)\\pbo100000}O"},
    {"a clip rectangle", "{\\clip(-2147483648,-2147483648,2147483647,2147483647)\\iclip(0,0,99999999,1)}C",
     "{\\clip(-100000,-100000,100000,100000)\\iclip(0,0,100000,1)}C"},
    {"a vector clip", "{\\iclip(2,m 0 0 l 99999999 0 99999999 -1e12)\\clip(m 5 5 l 3e7 5)}V",
     "{\\iclip(2,m 0 0 l 1000000 0 1000000 -1000000)\\clip(m 5 5 l 1000000 5)}V"},
    {"a drawing's far points", "{\\p1}m 0 0 l 90000000 0 0 -90000000{\\p0}Text",
     "{\\p1}m 0 0 l 1000000 0 0 -1000000{\\p0}Text"},
    {"the tags a transform sets", "{\\t(0,3000,\\fscx2147483647\\fs99999999\\blur1000)\\fs99999}T",
     "{\\t(0,3000,\\fscx1000\\fs1000\\blur25)\\fs1000}T"},
    {"a transform's acceleration but not its times",
     "{\\t(0,99999999,-1e9,\\fs50)\\t(1e12,\\frz30)\\t(0,500,\\fs40)\\t(0,500,2.5,\\fs40)}A",
     "{\\t(0,99999999,-100,\\fs50)\\t(100,\\frz30)\\t(0,500,\\fs40)\\t(0,500,2.5,\\fs40)}A"},
    {"values that are no finite number", "{\\fscx1e308\\blur1e999\\fsnan\\bordinf\\frz-inf}N",
     "{\\fscx1000\\blur\\fs\\bord\\frz}N"},
    {"a value in parentheses, spaces and what follows a number",
     "{\\bord(99999)\\ fs99999xyz\\pos( 99999999 , 5 )}P", "{\\bord(64)\\ fs1000xyz\\pos( 100000 , 5 )}P"},
    {"a drawing's points against its commands", "{\\p1}m 0 0l99999999 5b1e9,2", "{\\p1}m 0 0l1000000 5b1000000,2"},
    {"drawings that do not start with a move",
     "{\\p1}m{\\p0}a{\\p1}m 5 l{\\p0}b{\\p1}5 5 6 6{\\p0}c{\\p1}l 0 0 Style: 0{\\p0}d{\\p1} m 5 6 l 7 7{\\p0}e{\\p1}n-1-2",
     "{\\p1}{\\p0}a{\\p1}{\\p0}b{\\p1}{\\p0}c{\\p1}{\\p0}d{\\p1} m 5 6 l 7 7{\\p0}e{\\p1}n-1-2"},
    {"braces no brace closes in a drawing", "{\\p1}m 0 0 l 10 10{{" + Times("{", 1000), "{\\p1}m 0 0 l 10 10"},
    {"a tag that is not closed", "{\\fs99999", "\\{\\fs99999"},
    {"braces no brace closes", "a{\\b1}b{c{", "a{\\b1}b\\{c\\{"},
    {"escaped braces", "\\{x\\}{\\fs20}y", "\\{x\\}{\\fs20}y"},
    {"300,000 unclosed braces", Times("{", 300000), Times("\\{", 2000)},
    {"a line of 3,000 letters", Times("W", 3000), Times("W", 2000)},
    {"letters of two bytes", Times("\xC3\xA9", 2500), Times("\xC3\xA9", 2000)},
    {"a line of 8 MB", std::string(8 << 20, 'W'), Times("W", 2000)},
};

// The checks are non-fatal, so one failing row does not hide the rows after it.
TEST(SubtitleScriptBoundsTest, EventTextIsBoundedAndRealLinesPassWhole) {
  for (const TextCase& c : kTextCases) {
    // All rows share the same check lines, so without this a failure would not tell which row it
    // came from.
    SCOPED_TRACE(c.what);
    const std::string bounded = BoundSubtitleText(c.text);
    // Lengths are compared on their own because the excerpt printed below may be identical for two
    // long strings that differ only in how far they run.
    EXPECT_EQ(bounded.size(), c.bounded.size());
    // Comparing inside EXPECT_TRUE keeps the test library from printing both strings in full,
    // which matters if an input of megabytes comes back uncut; the first 300 bytes are enough to
    // recognise it.
    EXPECT_TRUE(bounded == c.bounded) << bounded.substr(0, 300);
  }
}

// Text inside a drawing does not count towards the 2000 characters, so here the byte limit alone
// makes the cut.
TEST(SubtitleScriptBoundsTest, ADrawingOfManyBytesIsCutAt64KiB) {
  // The opening takes 11 bytes and each of the 12000 repeats 8, making 96011 bytes, well past
  // 65536. The points are within range, so nothing but the length can change.
  const std::string drawing = "{\\p1}m 0 0 " + Times("l 10 10 ", 12000);
  const std::string bounded = BoundSubtitleText(drawing);
  EXPECT_EQ(bounded.size(), SubtitleScriptBounds::kMaxTextBytes);
  // After the 11 opening bytes, 65525 remain: 8190 whole repeats and the five bytes "l 10 " of the
  // next. The cut therefore falls between two numbers, and the result must be an exact prefix of
  // the input.
  EXPECT_EQ(bounded, drawing.substr(0, SubtitleScriptBounds::kMaxTextBytes));
}

TEST(SubtitleScriptBoundsTest, AnEventsMarginsAndTextAreBoundedAndItsOtherFieldsKept) {
  // The names returned here drive the splitting in the calls below, so the two functions are
  // tested together as a pair.
  const std::vector<std::string> names = SubtitleEventFieldNames("[Events]\nFormat: Layer, Start, End, Style, Name, "
                                                                 "MarginL, MarginR, MarginV, Effect, Text\n");
  // The first three names of the Format line are dropped whatever they are, and "layer" is put in
  // front, which turns ten names into eight, in lower case.
  EXPECT_EQ(names, (std::vector<std::string>{"layer", "style", "name", "marginl", "marginr", "marginv", "effect", "text"}));
  // A header with no Format line falls back to the built-in event format, which must give the same
  // eight names.
  EXPECT_EQ(SubtitleEventFieldNames(""), names);
  // Eight names mean a split at the first seven commas, so the comma in "Hi, there" stays in the
  // text. The large number inside the effect passes because that field has no limit, and -5 is in
  // range and keeps its own spelling.
  EXPECT_EQ(BoundSubtitleEventFields("0,Default,Name,99999999,0,-5,Scroll up;0;99999999;20,{\\fs99999}Hi, there", names),
            "0,Default,Name,100000,0,-5,Scroll up;0;99999999;20,{\\fs1000}Hi, there");
  // Empty name and effect fields must stay empty but present; losing one would shift the text into
  // another field.
  EXPECT_EQ(BoundSubtitleEventFields("0,Default,,0,0,0,,{\\k50}Twin,kle", names), "0,Default,,0,0,0,,{\\k50}Twin,kle");
  // libass wraps a margin past 32 bits: 4294967296 is 0 to it, and 2147483648 is -2147483648.
  EXPECT_EQ(BoundSubtitleEventFields("1,S,,4294967296,2147483648,x,,T", names), "1,S,,4294967296,-100000,x,,T");
  // A line with too few commas gives fewer fields than names. The one field here is matched with
  // "layer", which has no limit, and no commas are added for the absent ones.
  EXPECT_EQ(BoundSubtitleEventFields("no commas", names), "no commas");
}

TEST(SubtitleScriptBoundsTest, AnEventIsReadByTheScriptsOwnFormat) {
  // Fields in another order, and a Text before the last name, which takes the rest of the line.
  const std::vector<std::string> names = SubtitleEventFieldNames(
      "[Events]\nFormat: Layer, Start, End, MarginV, Style, Text, MarginL\n[Graphics]\nFormat: Marked, Start, End, "
      "MarginL, Text\n");
  // [Graphics] opens no section, so its Format line still belongs to [Events] and, being the last,
  // replaces the earlier one. Dropping Marked, Start and End leaves the margin and the text behind
  // "layer".
  EXPECT_EQ(names, (std::vector<std::string>{"layer", "marginl", "text"}));
  // Three names split at two commas, so "a,b" remains one text. The margin is the lowest 32-bit
  // integer; its magnitude is taken as a double, where it does not overflow, before the clamp to
  // -100000.
  EXPECT_EQ(BoundSubtitleEventFields("0,-2147483648,{\\fs99999}a,b", names), "0,-100000,{\\fs1000}a,b");
}

// Its 23 names must stay in the order of the values in kStyle and in the damaged style, because
// each value is bounded by the name at its position.
const char kStyleFormat[] =
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n";
// Dialogue lines passed to Header need nine commas before their text to line up with these ten
// names.
const char kEventFormat[] = "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// The section lines and formats are the same for every call, so two headers differ only in their
// arguments. Removing an info line together with its line end must therefore give exactly the
// header built without that line. Non-empty arguments should end with a newline, as the blank line
// between sections relies on it.
std::string Header(const std::string& info, const std::string& styles, const std::string& events = "") {
  return "[Script Info]\nScriptType: v4.00+\n" + info + "\n[V4+ Styles]\n" + kStyleFormat + styles + "\n[Events]\n" +
         kEventFormat + events;
}

// The same layout as TextCase, for a whole header given to BoundSubtitleHeader.
struct HeaderCase {
  const char* what;
  std::string header, bounded;
};

// Every value is within its range, so this line must come out unchanged whatever happens to the
// info lines around it. It has to be initialised before kHeaderCases, which copies it while being
// built.
const std::string kStyle =
    "Style: Default,DejaVu Sans,40,&H0000FFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,20,20,30,1\n";

// Some results rest on arithmetic. 4294967936 wraps to 640 and &H168 is 360, so both lines stay,
// but after a space the hex form reads as 0, under the minimum of 64. A width of 1920 exceeds 8
// times 100, so the width goes. The font name's 128-byte cut would split a two-byte letter
// starting at byte 127, so it moves back to 127. In the SSA row the outline is the eleventh field;
// by the ASS order that would be StrikeOut, and 99999 would pass.
const HeaderCase kHeaderCases[] = {
    {"an ordinary header", Header("PlayResX: 640\nPlayResY: 360\nScaledBorderAndShadow: yes\nWrapStyle: 0\n", kStyle),
     Header("PlayResX: 640\nPlayResY: 360\nScaledBorderAndShadow: yes\nWrapStyle: 0\n", kStyle)},
    {"a 4K header with CR LF lines", "[Script Info]\r\nPlayResX: 3840\r\nPlayResY: 2160\r\nLayoutResX: 3840\r\n",
     "[Script Info]\r\nPlayResX: 3840\r\nPlayResY: 2160\r\nLayoutResX: 3840\r\n"},
    {"a play area of 2147483647 by 1e-300", Header("PlayResX: 2147483647\nPlayResY: 1e-300\n", kStyle),
     Header("", kStyle)},
    {"a play area out of proportion", Header("PlayResX: 1920\nPlayResY: 100\n", kStyle),
     Header("PlayResY: 100\n", kStyle)},
    // libass reads hex only right after the colon, and wraps past 32 bits.
    {"a play area past 32 bits and in hex", Header("PlayResX: 4294967936\nPlayResY:&H168\n", kStyle),
     Header("PlayResX: 4294967936\nPlayResY:&H168\n", kStyle)},
    {"a play area in hex after a space", Header("PlayResX: 640\nPlayResY: &H168\n", kStyle),
     Header("PlayResX: 640\n", kStyle)},
    {"a negative play area", Header("PlayResX: -640\nPlayResY: 360\n", kStyle), Header("PlayResY: 360\n", kStyle)},
    {"a layout area too large", "[Script Info]\nLayoutResX: 99999\nLayoutResY: 1080\n",
     "[Script Info]\nLayoutResY: 1080\n"},
    {"a wrap style that is none", "[Script Info]\nWrapStyle: 7\nWrapStyle: 2\n", "[Script Info]\nWrapStyle: 2\n"},
    {"a damaged style",
     Header("", "Style: X," + std::string(2048, 'W') +
                    ",-35097,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,100000,0,0,0,1e9,100,-3000,nan,1,200,"
                    "99999,2,99999999,10,10,1\n"),
     Header("", "Style: X," + std::string(128, 'W') +
                    ",-1000,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,100000,0,0,0,1000,100,-100,,1,64,100,2,"
                    "100000,10,10,1\n")},
    {"a style's fields in another order",
     "[V4+ Styles]\nFormat: Name, Fontsize, Outline, Fontname\nStyle: A,99999,99999,Sans\n",
     "[V4+ Styles]\nFormat: Name, Fontsize, Outline, Fontname\nStyle: A,1000,64,Sans\n"},
    {"a font name cut between a character's bytes",
     "[V4+ Styles]\nFormat: Name, Fontname\nStyle: A," + std::string(127, 'W') + "\xC3\xA9" + "W\n",
     "[V4+ Styles]\nFormat: Name, Fontname\nStyle: A," + std::string(127, 'W') + "\n"},
    {"SSA's styles without a Format line",
     "[V4 Styles]\nStyle: A,Arial,99999,1,2,3,4,0,0,1,99999,2,2,10,10,10,128,0\n",
     "[V4 Styles]\nStyle: A,Arial,1000,1,2,3,4,0,0,1,64,2,2,10,10,10,128,0\n"},
    {"events in the header",
     Header("", kStyle, "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,99999999,0,0,,{\\fs99999}x, y\nComment: 0,0,0,,\n"),
     Header("", kStyle, "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,100000,0,0,,{\\fs1000}x, y\nComment: 0,0,0,,\n")},
    {"fonts", "[Fonts]\nfontname: a.ttf\nStyle: 99999\nPlayResX: 99999\n",
     "[Fonts]\nfontname: a.ttf\nStyle: 99999\nPlayResX: 99999\n"},
    // libass reads a section it does not know as part of the one before.
    {"a section libass does not know", "[Script Info]\n[Graphics]\nPlayResX: 99999\n[Script Infos]\nWrapStyle: 9\n",
     "[Script Info]\n[Graphics]\n[Script Infos]\n"},
    {"lines ended by CR alone", "[Script Info]\rPlayResX: 99999\r\rPlayResY: 360\r\n",
     "[Script Info]\r\rPlayResY: 360\r\n"},
};

TEST(SubtitleScriptBoundsTest, HeaderValuesAreBoundedAndRealHeadersPassWhole) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.what);
    // Whole headers are compared, so the order of lines, blank lines and each CR or LF are checked
    // along with the values.
    EXPECT_EQ(BoundSubtitleHeader(c.header), c.bounded);
  }
}

}  // namespace
