// The host's command line as the programs get it: host paths become DOS
// names that open the same files, murmex starts in its file's directory,
// switches and names of nothing pass as they are, a tail too long for the
// PSP is cut between words and said so, and --help and --version answer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/commandline.h"
#include "pc/dos.h"
#include "pc/startup.h"
#include "tests/scratch.h"
#include <gtest/gtest.h>

namespace {

const pchost::CommandLineProgram kPlayer{"murplay", "murplay's usage\n", false};
const pchost::CommandLineProgram kEditor{"murmex", "murmex's usage\n", true};

// A small tree of host files, the process's current directory while it lives.
//   tree/a.mur  tree/sub/b.mur  tree/real/c.mur  tree/link -> real
//   tree/my recording.mur  tree/.hidden/h.mur  tree/inner/
struct Tree {
    std::string root, previous;
    Tree() {
        root = makeScratchDirectory();
        for (const char* dir : {"sub", "real", ".hidden", "inner", "Long Directory Name/deeper still/and more"})
            std::filesystem::create_directories(root + "/" + dir);
        for (const char* file : {"a.mur", "sub/b.mur", "real/c.mur", "my recording.mur", ".hidden/h.mur",
                                 "Long Directory Name/deeper still/and more/far away.mur"})
            std::ofstream(root + "/" + file) << file;
        std::filesystem::create_directory_symlink("real", root + "/link");
        previous = std::filesystem::current_path().string();
        std::filesystem::current_path(root);
    }
    ~Tree() {
        std::filesystem::current_path(previous);
        pc::dosResetFiles();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

// What DOS reads through `name`, or "<none>".
std::string readThrough(const std::string& name) {
    pc::Handle h = pc::dosOpen(name.c_str(), 0);
    if (h == pc::kNoHandle) return "<none>";
    char buffer[128] = {};
    pc::dosRead(h, buffer, sizeof buffer - 1);
    pc::dosClose(h);
    return buffer;
}

std::string captured(std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
    std::fclose(f);
    return s;
}

}  // namespace

TEST(CommandLine, HostPathsBecomeDosNamesOfTheSameFiles) {
    Tree tree;
    ASSERT_FALSE(tree.root.empty());
    struct Case {
        const char* where;     // the current directory, below the tree
        std::string argument;  // as the shell hands it over
        const char* word;      // what murplay gets; nullptr: any D: name
        const char* reads;     // what opening that word reads; nullptr: the argument stays as it is
    };
    const Case cases[] = {
        {"", tree.root + "/a.mur", "A.MUR", "a.mur"},              // absolute, in the current directory
        {"", "a.mur", "A.MUR", "a.mur"},                           // relative
        {"", "./sub/b.mur", "SUB\\B.MUR", "sub/b.mur"},            // relative, one level down
        {"sub", "../a.mur", nullptr, "a.mur"},                     // above the start: on D:
        {"inner", tree.root + "/sub/b.mur", nullptr, "sub/b.mur"}, // absolute, elsewhere: on D:
        {"", "link/c.mur", "REAL\\C.MUR", "real/c.mur"},           // through a linked directory
        {"", "my recording.mur", "MYRECO~1.MUR", "my recording.mur"},
        {"", "sub/b", "SUB\\B.MUR", "sub/b.mur"},                  // the program's default extension
        {"", "/P", "/P", nullptr},                                 // switches
        {"", "/d", "/d", nullptr},
        {"", "nothere.mur", "nothere.mur", nullptr},               // names of no file
        {"", "/nothere/x.mur", "/nothere/x.mur", nullptr},
        {"", ".hidden/h.mur", ".hidden/h.mur", nullptr},           // no DOS name reaches it
    };
    for (const Case& c : cases) {
        std::filesystem::current_path(tree.root + "/" + c.where);
        std::vector<std::string> notes;
        std::vector<std::string> words = pchost::translateArguments(kPlayer, {c.argument}, notes);
        std::string label = std::string(c.where) + ": " + c.argument;
        ASSERT_EQ(words.size(), 1u) << label;
        if (c.word)
            EXPECT_EQ(words[0], c.word) << label;
        else
            EXPECT_EQ(words[0].substr(0, 3), "D:\\") << label << " gave " << words[0];
        if (c.reads) {
            EXPECT_EQ(readThrough(words[0]), c.reads) << label << " gave " << words[0];
        }
        bool hidden = c.argument.rfind(".hidden", 0) == 0;
        EXPECT_EQ(notes.size(), hidden ? 1u : 0u) << label;
    }
}

TEST(CommandLine, ADosNameLongerThanMurplayReadsIsSaidSo) {
    Tree tree;
    std::filesystem::current_path(tree.root + "/inner");
    std::vector<std::string> notes;
    std::string argument = tree.root + "/Long Directory Name/deeper still/and more/far away.mur";
    std::vector<std::string> words = pchost::translateArguments(kPlayer, {argument}, notes);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_GT(words[0].size(), 39u);
    EXPECT_EQ(readThrough(words[0]), "Long Directory Name/deeper still/and more/far away.mur");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("longer than the 39 characters"), std::string::npos) << notes[0];
}

TEST(CommandLine, MurmexStartsInItsFilesDirectoryWithItsDosName) {
    Tree tree;
    struct Case {
        std::string argument;
        std::vector<std::string> words;
        const char* reads;      // what the first word opens
        const char* savedInto;  // where a new file lands
    };
    const Case cases[] = {
        {tree.root + "/sub/b.mur", {"B.MUR"}, "sub/b.mur", "sub"},
        {"../real/c.mur", {"C.MUR"}, "real/c.mur", "real"},
        {tree.root + "/my recording.mur", {"MYRECO~1.MUR"}, "my recording.mur", ""},
        {"../link/c.mur", {"C.MUR"}, "real/c.mur", "real"},
        {tree.root + "/sub", {}, nullptr, "sub"},  // a directory: started there, nothing loaded
        {"nothere.mur", {"nothere.mur"}, nullptr, "inner"},
    };
    for (const Case& c : cases) {
        std::filesystem::current_path(tree.root + "/inner");
        std::vector<std::string> notes;
        std::vector<std::string> words = pchost::translateArguments(kEditor, {c.argument}, notes);
        EXPECT_EQ(words, c.words) << c.argument;
        if (c.reads) {
            EXPECT_EQ(readThrough(words[0]), c.reads) << c.argument;
        }
        pc::dosClose(pc::dosCreate("NEWFILE.MUR", 0));
        std::string made = tree.root + "/" + c.savedInto + "/newfile.mur";
        EXPECT_TRUE(std::filesystem::exists(made)) << c.argument << ": no " << made;
        std::filesystem::remove(made);
        EXPECT_TRUE(notes.empty()) << c.argument;
    }
    // Only the first word is the editor's file; the rest stay as they were,
    // and never move up into its place.
    std::filesystem::current_path(tree.root);
    std::vector<std::string> notes;
    EXPECT_EQ(pchost::translateArguments(kEditor, {"a.mur", "sub/b.mur"}, notes),
              (std::vector<std::string>{"A.MUR", "sub/b.mur"}));
    EXPECT_EQ(pchost::translateArguments(kEditor, {"sub", "a.mur"}, notes), std::vector<std::string>{});
}

TEST(CommandLine, ATailTooLongForThePspLeavesOutWholeWordsAndSaysWhich) {
    Tree tree;
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        size_t kept;
    };
    std::vector<std::string> forty, thirtyFive, oneTooLong;
    for (int i = 0; i < 40; ++i) forty.push_back("FILE" + std::to_string(100 + i) + ".MUR");  // 11 characters
    for (int i = 0; i < 35; ++i) thirtyFive.push_back("F" + std::to_string(i));
    oneTooLong = {"A", std::string(125, 'x'), "B"};
    const Case cases[] = {
        {"forty names of 11 characters: 10 fit in 126", forty, 10},
        {"thirty-five short names: 31 words fit", thirtyFive, 31},
        {"a long word after a short one", oneTooLong, 1},
        {"exactly 126 characters", {std::string(60, 'a'), std::string(65, 'b')}, 2},
        {"one character more", {std::string(60, 'a'), std::string(66, 'b')}, 1},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"murplay"};
        for (const std::string& a : c.arguments) argv.push_back(a.c_str());
        std::FILE* err = std::tmpfile();
        std::vector<std::string> words;
        EXPECT_EQ(pchost::prepareCommandLine(kPlayer, int(argv.size()), argv.data(), words, stdout, err), -1);
        std::string said = captured(err);
        EXPECT_EQ(words, std::vector<std::string>(c.arguments.begin(), c.arguments.begin() + long(c.kept))) << c.what;
        if (c.kept == c.arguments.size()) {
            EXPECT_EQ(said, "") << c.what;
            continue;
        }
        std::string left;
        for (size_t i = c.kept; i < c.arguments.size(); ++i) left += " " + c.arguments[i];
        EXPECT_EQ(said, "murplay: the DOS command line holds 126 characters and 31 words; left out:" + left + "\n")
            << c.what;
        // What is kept is what the program's start-up takes, whole.
        std::vector<char*> args = pchost::argumentVector("murplay", words);
        EXPECT_EQ(pc::argumentsThatFit(int(args.size()) - 2, args.data() + 1), int(c.kept)) << c.what;
    }
}

TEST(CommandLine, HelpAndVersionAnswerOnlyAsTheOnlyArgument) {
    Tree tree;
    struct Case {
        std::vector<const char*> argv;
        int result;
        std::string printed;
    };
    const Case cases[] = {
        {{"murplay", "--help"}, 0, "murplay's usage\n"},
        {{"murplay", "--version"}, 0, std::string("murplay ") + MURMEX_VERSION + "\n"},
        {{"murplay", "--help", "a.mur"}, -1, ""},
        {{"murplay", "a.mur", "--version"}, -1, ""},
        {{"murplay", "-h"}, -1, ""},
    };
    for (const Case& c : cases) {
        std::FILE* out = std::tmpfile();
        std::vector<std::string> words;
        int result = pchost::prepareCommandLine(kPlayer, int(c.argv.size()), c.argv.data(), words, out, stderr);
        EXPECT_EQ(result, c.result) << c.argv[1];
        EXPECT_EQ(captured(out), c.printed) << c.argv[1];
        if (result < 0) {
            EXPECT_EQ(words.size(), c.argv.size() - 1) << c.argv[1];  // the program gets them
        }
    }
}
