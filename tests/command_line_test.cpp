// keymon-compare's command line: its one table against the documents that
// repeat it, and the parse of each option into the record main acts on.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "files.h"

namespace {

// A missing file fails the test but returns empty text, so the caller's own checks still run.
std::string source_file(const std::string& path) {
    std::string text;
    EXPECT_TRUE(read_file(std::string(KEYMON_SOURCE_DIR) + "/" + path, text)) << path;
    return text;
}

// The text between `from` and the next `to` after it.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
    // The result begins with from itself and stops before to; with no later to, it runs to the end
    // of the text.
    const std::size_t start = text.find(from);
    if (start == std::string::npos) return "";
    const std::size_t end = text.find(to, start + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// roff writes a dash as "\-".
std::string in_roff(const std::string& text) {
    std::string escaped;
    // So --jobs becomes \-\-jobs.
    for (char c : text) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return escaped;
}

TEST(CommandLine, TheReadmeTheManPageAndTheHelpNameEveryOptionOfTheTable) {
    const std::string readme = section(source_file("README.md"), "## Comparing the two runtimes: keymon-compare\n\n```", "```\n\n");
    const std::string man = section(source_file("compare/keymon-compare.1.in"), ".SH SYNOPSIS", ".SH DESCRIPTION");
    const std::string man_options = section(source_file("compare/keymon-compare.1.in"), ".SH OPTIONS", "\n.SH ");
    // man_options is not asserted, but an empty section fails each find below anyway.
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(man.empty());
    const std::string help = usage_text();
    for (const OptionSpec& spec : option_table) {
        SCOPED_TRACE(spec.long_name);
        const std::string long_form = std::string("--") + spec.long_name;
        const std::string short_form = spec.short_name ? std::string("-") + spec.short_name : "";
        // The README writes an option that has a short name as -l|--layout, and one without a
        // short name as its long form alone.
        EXPECT_NE(readme.find(short_form.empty() ? long_form : short_form + "|" + long_form), std::string::npos) << readme;
        EXPECT_NE(man.find(in_roff(long_form)), std::string::npos) << man;
        if (!short_form.empty()) {
            EXPECT_NE(man.find(in_roff(short_form) + " | " + in_roff(long_form)), std::string::npos) << man;
        }
        EXPECT_NE(man_options.find(in_roff(long_form)), std::string::npos) << "the man page's OPTIONS";
        // Its own line in --help, and its help's first line on it or below.
        const std::string first_help_line = std::string(spec.help).substr(0, std::string(spec.help).find_first_of("\n{"));
        // An option without a short name is expected indented four spaces, where "-x, " would
        // otherwise sit.
        const std::size_t at = help.find((short_form.empty() ? "    " : short_form + ", ") + long_form);
        ASSERT_NE(at, std::string::npos) << help;
        EXPECT_NE(help.find(first_help_line, at), std::string::npos) << help;
    }
}

TEST(CommandLine, GetoptTablesHoldEachOptionOnceWithItsArgument) {
    std::set<std::string> longs;
    std::set<int> ids;
    const std::vector<option> options = long_options();
    // One getopt entry per table row, in table order, plus the all-zero terminator that getopt
    // needs.
    ASSERT_EQ(options.size(), std::size(option_table) + 1);
    EXPECT_EQ(options.back().name, nullptr);
    const std::string shorts = short_options();
    for (std::size_t i = 0; i + 1 < options.size(); ++i) {
        EXPECT_TRUE(longs.insert(options[i].name).second) << options[i].name;
        EXPECT_TRUE(ids.insert(options[i].val).second) << options[i].name;
        const OptionSpec& spec = option_table[i];
        if (!spec.short_name) continue;
        const std::size_t at = shorts.find(spec.short_name);
        ASSERT_NE(at, std::string::npos) << spec.long_name;
        // getopt's short string marks a required argument with one colon and an optional one with
        // two.
        const std::string suffix = spec.argument == Argument::required ? ":" : spec.argument == Argument::optional ? "::" : "";
        EXPECT_EQ(shorts.substr(at + 1, suffix.size()), suffix) << spec.long_name;
        // The letter of an option that takes no argument must not be followed by a colon, or
        // getopt would expect one.
        if (suffix.empty() && at + 1 < shorts.size()) {
            EXPECT_NE(shorts[at + 1], ':') << spec.long_name;
        }
    }
}

// Parses `words` as keymon-compare's arguments.
std::string parse(std::vector<std::string> words, CommandLine& line) {
    // argv[0] is the program name and the array ends in a null. words is a copy, so the pointers
    // stay valid through the call.
    words.insert(words.begin(), "keymon-compare");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(words.size()), argv.data(), line);
}

TEST(CommandLine, EachFormOfAnOptionGivesTheSameRecordAndModesAreDecidedByTheOptions) {
    CommandLine a, b;
    // Attached values (-lde, -J3) and separate ones must agree, and "--" ends the options, so -x
    // becomes a key.
    ASSERT_EQ(parse({"-lde", "-J3", "-s", "x11,wayland", "-ocaps:swapescape,compose:ralt", "-ma", "--", "-x"}, a), "");
    ASSERT_EQ(parse({"--layout=de", "--jobs", "3", "--session=wayland", "--session", "x11", "--option", "caps:swapescape",
                     "-o", "compose:ralt,caps:swapescape", "--markdown", "--all", "--", "-x"},
                    b),
              "");
    for (const CommandLine* line : {&a, &b}) {
        EXPECT_EQ(line->mode, Mode::compare);
        EXPECT_EQ(line->layouts, std::vector<std::string>{"de"});
        EXPECT_EQ(line->jobs, 3);
        EXPECT_EQ(line->sessions.size(), 2u);
        // b names caps:swapescape twice, yet it is kept once, where it first appeared.
        EXPECT_EQ(line->xkb_options, (std::vector<std::string>{"caps:swapescape", "compose:ralt"}));
        EXPECT_TRUE(line->markdown && line->all && !line->json);
        EXPECT_EQ(line->keys, std::vector<std::string>{"-x"});
    }
    // --list-runtimes outranks --fetch-runtime, and --help or -V outranks whatever else is given,
    // even an unknown option that comes after --help.
    const struct {
        std::vector<std::string> words;
        Mode mode;
    } modes[] = {
        {{"--list-runtimes", "--fetch-runtime", "unstable"}, Mode::cache},
        {{"--fetch-runtime", "unstable", "-l", "de"}, Mode::fetch},
        {{"--help", "--bogus"}, Mode::help},
        {{"-l", "de", "-V"}, Mode::version},
        {{"--every-layout=de,fr"}, Mode::compare},
    };
    for (const auto& c : modes) {
        CommandLine line;
        EXPECT_EQ(parse(c.words, line), "") << c.words[0];
        EXPECT_EQ(line.mode, c.mode) << c.words[0];
    }
    CommandLine line;
    EXPECT_EQ(parse({"--every-layout=de,,fr"}, line), "unknown XKB layout '' in --every-layout");
    // Placed after the unknown option, --help is never reached: parsing stops at the first error.
    EXPECT_EQ(parse({"--bogus", "--help"}, line), "unknown option '--bogus'");
    // max_jobs + 1 gives 65, the first count that is refused.
    EXPECT_EQ(parse({"-J", std::to_string(max_jobs + 1)}, line), "--jobs takes a number from 1 to 64, not '65'");
    // -k takes a value and is given none.
    EXPECT_EQ(parse({"-k"}, line), "option '-k' needs a value");
}

}  // namespace
