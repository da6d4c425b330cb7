/*
 * Runs the same-name file search against real files in a scratch folder and checks the ".cdg"
 * suffix test on literal strings. The search tests each wipe and refill that folder through
 * MakeFolder, then compare the returned path as text, so the folder's spelling and the file's
 * letter case both count. The folder is one fixed relative path, so these tests must not run at
 * the same time in the same working directory.
 */
#include "pipeline/companion_audio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

const std::string kDir = "same_name";

// Makes `names` under a fresh kDir: a name ending in '/' is a folder, any other an empty file.
void MakeFolder(const std::vector<std::string>& names) {
  // Files left from an earlier case could match the next search; a folder that is not there yet is
  // no error here.
  std::filesystem::remove_all(kDir);
  std::filesystem::create_directories(kDir);
  for (const std::string& name : names) {
    const std::string path = kDir + "/" + name;
    // back() needs a non-empty name.
    if (name.back() == '/') {
      std::filesystem::create_directories(path);
    } else {
      // "sub/Song.cdg" needs "sub" made first; for a plain name the parent is kDir, which already
      // exists.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      ASSERT_TRUE(WriteBinaryFile(path, {})) << name;
    }
  }
}

// `extensions` does not own its strings' array: copies of a case stay valid because the arrays
// behind kFinderCases last as long as it does.
struct FinderCase {
  const char* label;
  std::vector<const char*> files;
  const char* path;  // as asked, under kDir
  std::initializer_list<const char*> extensions;
  const char* found;  // under kDir; empty for none
};

// GoogleTest prints the parameter with this, so a failure shows the label.
std::ostream& operator<<(std::ostream& out, const FinderCase& c) { return out << c.label; }

// With "A.CDG" asked for cdg then mp3, "a.cdg" matches the first but is the title's own name in
// another case, so the search moves on to "a.mp3". The empty path leaves only "same_name/", whose
// name part is empty, so nothing is listed.
const FinderCase kFinderCases[] = {
    {"the same name in lower case", {"song.cdg", "song.mp3"}, "song.cdg", {"mp3"}, "song.mp3"},
    {"an upper-case title, a capitalised companion", {"SONG.CDG", "Song.mp3"}, "SONG.CDG", {"mp3"}, "Song.mp3"},
    {"a lower-case title, an upper-case companion", {"song.cdg", "SONG.M4A"}, "song.cdg", {"m4a"}, "SONG.M4A"},
    {"mixed case on both sides", {"KaRaOke.cDg", "kArAoKe.FlAc"}, "KaRaOke.cDg", {"flac"}, "kArAoKe.FlAc"},
    {"the extensions asked in upper case", {"a.cdg", "a.ogg"}, "a.cdg", {"OGG"}, "a.ogg"},
    {"the first extension given wins", {"a.cdg", "a.ogg", "a.mp3"}, "a.cdg", {"mp3", "ogg"}, "a.mp3"},
    {"in the order given, not the folder's", {"a.cdg", "a.ogg", "a.mp3"}, "a.cdg", {"ogg", "mp3"}, "a.ogg"},
    {"a later extension when the first are missing", {"a.cdg", "a.wav"}, "a.cdg", {"mp3", "ogg", "wav"}, "a.wav"},
    {"never the file itself", {"a.cdg"}, "a.cdg", {"cdg"}, ""},
    {"never the file itself, asked in another case", {"a.cdg", "a.mp3"}, "A.CDG", {"cdg", "mp3"}, "a.mp3"},
    {"a name without a dot is the stem", {"film", "film.srt"}, "film", {"srt"}, "film.srt"},
    {"a dot in the folder's name is no extension", {"my.folder/Song", "my.folder/Song.mp3", "my.mp3"},
     "my.folder/Song", {"mp3"}, "my.folder/Song.mp3"},
    {"only the last extension is taken off", {"a.b.cdg", "a.b.mp3", "a.mp3"}, "a.b.cdg", {"mp3"}, "a.b.mp3"},
    {"a folder written with backslashes", {"sub/Song.cdg", "sub/SONG.MP3"}, "sub\\Song.cdg", {"mp3"},
     "sub\\SONG.MP3"},
    {"the title itself need not exist", {"ghost.MP3"}, "Ghost.cdg", {"mp3"}, "ghost.MP3"},
    {"no file of the same name", {"a.cdg", "b.mp3", "ab.mp3", "a.mp3.txt", "a.mp", "a mp3"}, "a.cdg",
     {"mp3"}, ""},
    {"a folder named like a match is no file", {"a.cdg", "a.mp3/", "a.ogg"}, "a.cdg", {"mp3", "ogg"}, "a.ogg"},
    {"a folder that does not exist", {}, "nowhere/a.cdg", {"mp3"}, ""},
    {"a path that names a folder", {"a.mp3"}, "", {"mp3"}, ""},
    {"no extensions asked", {"a.cdg", "a.mp3"}, "a.cdg", {}, ""},
    {"a null extension is passed over", {"a.cdg", "a.mp3"}, "a.cdg", {nullptr, "mp3"}, "a.mp3"},
};

class SameNameFileTest : public ::testing::TestWithParam<FinderCase> {
 protected:
  static void TearDownTestSuite() { std::filesystem::remove_all(kDir); }
};

TEST_P(SameNameFileTest, FindsTheFirstExtensionInAnyLetterCase) {
  const FinderCase& c = GetParam();
  MakeFolder({c.files.begin(), c.files.end()});
  // No match gives a wholly empty string, not the bare folder.
  const std::string expected = *c.found ? kDir + "/" + c.found : "";
  EXPECT_EQ(FindSameNameFile(kDir + "/" + c.path, c.extensions), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SameNameFileTest, ::testing::ValuesIn(kFinderCases));

#ifndef _WIN32
// Only where names that differ in case are different files (Windows folders hold one of them).
TEST(SameNameFile, OfNamesThatDifferInCaseTheFirstInByteOrderIsTaken) {
  MakeFolder({"s.cdg", "s.mp3", "s.MP3", "S.Mp3", "S.CDG"});
  // Capitals sort before small letters in bytes, so "S.Mp3" comes before "s.MP3" and "s.mp3".
  EXPECT_EQ(FindSameNameFile(kDir + "/s.cdg", {"mp3"}), kDir + "/S.Mp3");
  EXPECT_EQ(FindSameNameFile(kDir + "/s.cdg", {"cdg"}), "") << "the title's own name in another case";
  std::filesystem::remove_all(kDir);
}
#endif

TEST(CompanionAudio, FormatsAreTriedInTheStatedOrder) {
  const std::vector<const char*> order = {"mp3", "ogg", "flac", "wav", "m4a", "aac",
                                          "opus", "wma", "mka", "oga", "ape", "wv"};
  // The txt and mp4 files are decoys that must still be passed over once the audio files are gone.
  std::vector<std::string> files = {"Title.cdg", "Title.txt", "Title.mp4"};
  for (const char* extension : order) files.push_back(std::string("Title.") + extension);
  MakeFolder(files);
  for (const char* extension : order) {
    const std::string expected = kDir + "/Title." + extension;
    EXPECT_EQ(FindCompanionAudio(kDir + "/tItLe.CDG"), expected);
    // Removing the winner lets the next format in the order win the following round.
    std::filesystem::remove(expected);
  }
  EXPECT_EQ(FindCompanionAudio(kDir + "/Title.cdg"), "") << "no other format is taken";
  std::filesystem::remove_all(kDir);
}

TEST(CompanionAudio, IsCdgPathInAnyCase) {
  // ".cdg" is just long enough at four characters; "acdg" is too, but lacks the dot.
  for (const char* yes : {"a.cdg", "A.CDG", "x/.CdG", ".cdg"}) EXPECT_TRUE(IsCdgPath(yes)) << yes;
  for (const char* no : {"a.cdg.mp3", "cdg", "a.cd", "acdg", "", "a.cdgx"}) EXPECT_FALSE(IsCdgPath(no)) << no;
  EXPECT_FALSE(IsCdgPath(nullptr));
}

}  // namespace
