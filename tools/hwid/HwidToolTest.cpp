#include "tools/hwid/HwidTool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "identifier/Identifier.h"
#include "testsupport/HwidVectors.h"

namespace quorvel::tool {
using namespace quorvel::rules;
namespace {

// What one run gave back: its exit code and everything written to the two streams.
struct Result {
    int code;
    std::string out;
    std::string err;
};

// Same shape as Result but a type of its own, so ExpectResult cannot be handed the two in the
// wrong order. It stays an aggregate because the tables and EXPECT_RESULT fill it from a plain
// list of values.
struct Expected {
    int code;
    std::string out;
    std::string err;
};

// Standard output that refuses every byte, as a full disk or a closed pipe does.
class FailingBuffer : public std::streambuf {
protected:
    // Returning eof is how a buffer reports failure; the ostream then sets its bad bit, which the
    // flush at the end of RunHwidTool finds.
    int overflow(int) override { return traits_type::eof(); }
    // Taking 0 characters of a longer write also counts as a failure for the ostream.
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// Puts the program name in front of the caller's own vector and returns pointers into its strings.
// So args is taken by reference, and it must outlive the result and stay unchanged while the
// result is used.
std::vector<const char*> MakeArgv(std::vector<std::string>& args) {
    args.insert(args.begin(), "hwid");
    // Unlike the argv of main, this list has no closing null pointer; the size passed as argc is
    // its only bound.
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return argv;
}

// args is a copy, because MakeArgv changes it. With the default sources both functions are empty,
// which is how the tool sees a platform that cannot read the machine.
Result RunTool(std::vector<std::string> args, const std::string& input = "", const MachineSources& sources = {}) {
    const std::vector<const char*> argv = MakeArgv(args);
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = RunHwidTool(static_cast<int>(argv.size()), argv.data(), in, out, err, sources);
    return {code, out.str(), err.str()};
}

// The run with a standard output that cannot be written.
Result RunToolWithFailingOutput(std::vector<std::string> args, const MachineSources& sources = {}) {
    const std::vector<const char*> argv = MakeArgv(args);
    std::istringstream in;
    FailingBuffer failing;
    std::ostream out(&failing);
    std::ostringstream err;
    const int code = RunHwidTool(static_cast<int>(argv.size()), argv.data(), in, out, err, sources);
    // out is left empty because the buffer took nothing; what matters is the exit code and the
    // messages.
    return {code, "", err.str()};
}

void ExpectResult(const Result& result, const Expected& expected) {
    EXPECT_EQ(result.code, expected.code);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
}

// Reports the line of the check that failed, not of this helper.
#define EXPECT_RESULT(result, ...)                                                                                  \
    do {                                                                                                           \
        SCOPED_TRACE("result checked here");                                                                       \
        ExpectResult(result, Expected{__VA_ARGS__});                                                               \
    } while (false)

using Texts = std::array<std::string, ComponentCount>;

// Builds an identifier from six texts with the library's own functions, the same
// MakeComponentField that inspect uses. The texts are in table order: board, disk, processor,
// system, memory, network.
std::string HwidOf(const Texts& texts) {
    ComponentFields fields;
    for (std::size_t i = 0; i < ComponentCount; ++i) {
        fields[i] = MakeComponentField(texts[i]);
    }
    const Hwid hwid = ComposeHwid(fields);
    return {hwid.begin(), hwid.end()};
}

// An identifier is "WIN", then six fields of 20 digits with one byte between neighbours. Row 0
// starts at 3, row 1 at 24 and row 5 at 108, which ends at 128, the full length.
std::string FieldOf(const std::string& hwid, std::size_t row) { return hwid.substr(3 + row * 21, 20); }

// Spelled out here and not taken from ComponentTable, so a name changed in the table makes the
// tests fail.
const char* const Names[ComponentCount] = {
    "motherboard serial number",      "disk drive serial number",    "processor name",
    "operating-system serial number", "memory module serial number", "network adapter MAC address",
};

// One line per component, "NAME: WHAT", then the last line.
std::string Lines(const std::array<std::string, ComponentCount>& what, const std::string& last) {
    // Builds the whole expected text output, final line end included, for both the compare and the
    // explain form.
    std::string text;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        text += std::string(Names[row]) + ": " + what[row] + "\n";
    }
    return text + last + "\n";
}

// Six ordinary values, none a placeholder or empty, so all six count as distinguishing.
const Texts MachineTexts = {"MB-123", "WD-456", "Intel(R) Core(TM) i7", "00330-80000", "A1B2C3", "66:77:88:99:aa:bb"};
// Objects at namespace scope in one file are initialised from top to bottom, so MachineTexts must
// stay above this line.
const std::string Machine = HwidOf(MachineTexts);
// Machine with only the MAC address changed: 5 of 6 match, which fails the default minimum of 6
// and passes a minimum of 5.
const std::string NewNic =
    HwidOf({"MB-123", "WD-456", "Intel(R) Core(TM) i7", "00330-80000", "A1B2C3", "02:00:00:00:00:01"});
// Two machines under Wine, as measured: they differ in the processor and
// the MAC address and share three placeholders and an unreported value.
const std::string WineA =
    HwidOf({"None", "WINEHDISK", "AMD EPYC 7B13", "12345-oem-0000001-54321", "", "02:42:ac:11:00:02"});
const std::string WineB =
    HwidOf({"None", "WINEHDISK", "Intel(R) Xeon(R) 8375C", "12345-oem-0000001-54321", "", "02:42:ac:11:00:03"});
// The processor name is the one distinguishing component: the board and disk texts are
// placeholders and the other three are empty. This is the case that draws the warning.
const std::string OnlyProcessor = HwidOf({"None", "WINEHDISK", "AMD EPYC 7B13", "", "", ""});
// Same processor but a real disk serial number. Against OnlyProcessor as the stored identifier the
// count is 1 of 1, and it still must not match, because the two are not identical.
const std::string OnlyProcessorOtherDisk = HwidOf({"None", "WD-456", "AMD EPYC 7B13", "", "", ""});

// Ends only the messages that come from the command-line parser. Errors the tool finds itself,
// such as a bad minimum or a malformed identifier, do not carry it.
const std::string Usage = " (hwid --help shows the usage)\n";
// "hwid: NAME ..." for each identifier argument.
std::string NoStdin(const std::string& name) { return "hwid: " + name + " is missing: no identifier on standard input\n"; }
// The message for a malformed identifier, starting with the argument's name as the usage shows it:
// ID, STORED or REPORTED.
std::string Malformed(const std::string& name, const std::string& detail) {
    return "hwid: " + name + " is not a hardware identifier: " + detail + "\n";
}
std::string Overlong(const std::string& name) {
    return Malformed(name, "more than 4096 bytes on standard input before the line end");
}
// Ends before the rejected value; each case adds that in quotes, exactly as it was typed.
const std::string MinMatching = "hwid: --min-matching must be a whole number from 1 to 6, not ";
const std::string CannotTellApart =
    "hwid: warning: the stored identifier has no distinguishing component besides the processor name, so it "
    "cannot tell machines apart; only an identical identifier matches it\n";
const std::string NeedsWindows = "needs Windows; this build can check, compare and explain identifiers\n";

const std::array<std::string, ComponentCount> AllSame = {"same", "same", "same", "same", "same", "same"};
const std::array<std::string, ComponentCount> NicDiffers = {"same", "same", "same", "same", "same", "differs"};
// Expected notes when WineA is the stored side. Rows 2 and 5 differ and have no note because they
// are distinguishing; the other four are the same but carry no information, so they are left out
// of the count by default.
const std::array<std::string, ComponentCount> WineAB = {
    "same, placeholder \"None\"", "same, placeholder \"WINEHDISK\"", "differs",
    "same, placeholder \"12345-oem-0000001-54321\"", "same, not reported", "differs"};

TEST(HwidTool, ExitCodesAndMessages) {
    struct Case {
        int line;
        std::vector<std::string> args;
        std::string input;
        Expected expected;
    };
    const std::string digits4096(4096, '1');
    const Case cases[] = {
        {__LINE__, {"check", Machine}, "", {0, "valid\n", ""}},
        {__LINE__, {"check", Machine.substr(0, 127)}, "",
         {1, "", Malformed("ID", "wrong length: 127 bytes, not 128 (it ends at offset 127)")}},
        {__LINE__, {"check", "WIX" + Machine.substr(3)}, "",
         {1, "", Malformed("ID", "the tag is not \"WIN\" at offset 2")}},
        {__LINE__, {"check", Machine.substr(0, 30) + "x" + Machine.substr(31)}, "",
         {1, "", Malformed("ID", "a non-digit in field 2 (disk drive serial number) at offset 30")}},
        {__LINE__, {"check", "-"}, Machine + "\n", {0, "valid\n", ""}},
        {__LINE__, {"check", "-"}, Machine, {0, "valid\n", ""}},
        {__LINE__, {"check", "-"}, Machine + "\r\n", {0, "valid\n", ""}},
        {__LINE__, {"check", "-"}, Machine + "\n" + "garbage\n", {0, "valid\n", ""}},
        {__LINE__, {"check", "-"}, "", {1, "", NoStdin("ID")}},
        {__LINE__, {"check", "-"}, "\n", {1, "", Malformed("ID", "wrong length: 0 bytes, not 128 (it ends at offset 0)")}},
        // 4096 bytes before the line end are read and judged; one more is
        // too many, with or without a line end after it.
        {__LINE__, {"check", "-"}, Machine + digits4096.substr(128) + "\n",
         {1, "", Malformed("ID", "wrong length: 4096 bytes, not 128 (extra bytes begin at offset 128)")}},
        {__LINE__, {"check", "-"}, digits4096 + "1", {1, "", Overlong("ID")}},
        {__LINE__, {"check", "-"}, digits4096 + "1\n" + Machine + "\n", {1, "", Overlong("ID")}},
        {__LINE__, {"check"}, "", {2, "", "hwid: ID is required" + Usage}},
        {__LINE__, {"check", Machine, Machine}, "",
         {2, "", "hwid: The following argument was not expected: " + Machine + Usage}},
        // -q: nothing on standard output, before or after the subcommand.
        {__LINE__, {"check", "-q", Machine}, "", {0, "", ""}},
        {__LINE__, {"-q", "check", Machine}, "", {0, "", ""}},
        {__LINE__, {"check", "--quiet", "WIN"}, "",
         {1, "", Malformed("ID", "wrong length: 3 bytes, not 128 (it ends at offset 3)")}},
        {__LINE__, {"check", "-q", "--json", Machine}, "", {0, "", ""}},

        {__LINE__, {"compare", Machine, Machine}, "", {0, Lines(AllSame, "6 of 6 distinguishing components match"), ""}},
        {__LINE__, {"compare", Machine, NewNic}, "", {1, Lines(NicDiffers, "5 of 6 distinguishing components match"), ""}},
        {__LINE__, {"compare", Machine, NewNic, "--min-matching", "5"}, "",
         {0, Lines(NicDiffers, "5 of 6 distinguishing components match"), ""}},
        {__LINE__, {"compare", "--min-matching=5", "-q", Machine, NewNic}, "", {0, "", ""}},
        {__LINE__, {"compare", "-", "-"}, Machine + "\n" + NewNic + "\n",
         {1, Lines(NicDiffers, "5 of 6 distinguishing components match"), ""}},
        {__LINE__, {"compare", "-", "-"}, Machine + "\n", {2, "", NoStdin("REPORTED")}},
        {__LINE__, {"compare", "-", "-"}, "", {2, "", NoStdin("STORED")}},
        {__LINE__, {"compare", "-", Machine}, digits4096 + "1", {2, "", Overlong("STORED")}},
        {__LINE__, {"compare", Machine, "-"}, digits4096 + "1", {2, "", Overlong("REPORTED")}},
        // Each argument malformed is named, the stored one first.
        {__LINE__, {"compare", Machine, "WIN"}, "",
         {2, "", Malformed("REPORTED", "wrong length: 3 bytes, not 128 (it ends at offset 3)")}},
        {__LINE__, {"compare", "WIN", Machine}, "",
         {2, "", Malformed("STORED", "wrong length: 3 bytes, not 128 (it ends at offset 3)")}},
        {__LINE__, {"compare", "XIN", "WIN"}, "", {2, "", Malformed("STORED", "the tag is not \"WIN\" at offset 0")}},
        {__LINE__, {"compare", "-", "-"}, Machine + "\n" + Machine.substr(0, 30) + "x" + Machine.substr(31) + "\n",
         {2, "", Malformed("REPORTED", "a non-digit in field 2 (disk drive serial number) at offset 30")}},
        {__LINE__, {"compare", Machine}, "", {2, "", "hwid: REPORTED is required" + Usage}},
        {__LINE__, {"compare", Machine, Machine, "--min-matching", "0"}, "", {2, "", MinMatching + "\"0\"\n"}},
        {__LINE__, {"compare", Machine, Machine, "--min-matching", "7"}, "", {2, "", MinMatching + "\"7\"\n"}},
        {__LINE__, {"compare", Machine, Machine, "--min-matching", "x"}, "", {2, "", MinMatching + "\"x\"\n"}},
        {__LINE__, {"compare", Machine, Machine, "--min-matching", "+3"}, "", {2, "", MinMatching + "\"+3\"\n"}},
        {__LINE__, {"compare", Machine, Machine, "--min-matching", "05"}, "", {2, "", MinMatching + "\"05\"\n"}},
        // Empty, it is an error of its own, never a way to take the next
        // argument as the number.
        {__LINE__, {"compare", Machine, Machine, "--min-matching="}, "", {2, "", MinMatching + "\"\"\n"}},
        {__LINE__, {"compare", Machine, "--min-matching=", "4"}, "", {2, "", MinMatching + "\"\"\n"}},
        // The usage error comes first, even before standard input is read.
        {__LINE__, {"compare", "-", "-", "--min-matching", "9"}, "", {2, "", MinMatching + "\"9\"\n"}},
        // Placeholders cannot make two machines one; plain counting can.
        {__LINE__, {"compare", WineA, WineB, "--min-matching", "4"}, "",
         {1, Lines(WineAB, "0 of 2 distinguishing components match"), ""}},
        {__LINE__, {"compare", WineA, WineB, "--min-matching", "4", "--count-placeholders"}, "",
         {0, Lines(WineAB, "4 of 6 components match"), ""}},
        // A stored identifier with nothing but the processor name.
        {__LINE__, {"compare", OnlyProcessor, OnlyProcessorOtherDisk, "--min-matching", "1"}, "",
         {1,
          Lines({"same, placeholder \"None\"", "differs, placeholder \"WINEHDISK\"", "same", "same, not reported",
                 "same, not reported", "same, not reported"},
                "1 of 1 distinguishing components match"),
          CannotTellApart}},
        {__LINE__, {"compare", "-q", OnlyProcessor, OnlyProcessor}, "", {0, "", CannotTellApart}},

        {__LINE__, {"explain", "garbage"}, "", {2, "", Malformed("ID", "the tag is not \"WIN\" at offset 0")}},
        {__LINE__, {"explain", "-"}, "", {2, "", NoStdin("ID")}},
        {__LINE__, {"explain", "-"}, digits4096 + "1", {2, "", Overlong("ID")}},
        {__LINE__, {"explain", "-q", Machine}, "", {0, "", ""}},
        {__LINE__, {"explain", "--count-placeholders", Machine}, "",
         {2, "", "hwid: The following argument was not expected: --count-placeholders" + Usage}},

        {__LINE__, {"inspect"}, "", {2, "", "hwid: reading this machine's components " + NeedsWindows}},
        {__LINE__, {}, "", {2, "", "hwid: computing this machine's identifier " + NeedsWindows}},
        {__LINE__, {"frobnicate"}, "", {2, "", "hwid: The following argument was not expected: frobnicate" + Usage}},
        {__LINE__, {"--frobnicate"}, "", {2, "", "hwid: The following argument was not expected: --frobnicate" + Usage}},
        // What came from the command line is escaped on standard error:
        // control characters (C0, DEL, C1), bidirectional overrides, bytes
        // that are not UTF-8 and the backslash; other text stays as it is.
        {__LINE__, {"\x1b]0;title\x07\x7f"}, "",
         {2, "", "hwid: The following argument was not expected: \\x1B]0;title\\x07\\x7F" + Usage}},
        {__LINE__, {"\xc2\x9b" "2J\xe2\x80\xae" "a\\b\xff\xc3"}, "",
         {2, "", "hwid: The following argument was not expected: \\xC2\\x9B2J\\xE2\\x80\\xAEa\\x5Cb\\xFF\\xC3" + Usage}},
        {__LINE__, {"\xef\xbc\x97\xc3\xa9"}, "",
         {2, "", "hwid: The following argument was not expected: \xef\xbc\x97\xc3\xa9" + Usage}},
        {__LINE__, {"--version"}, "", {0, "hwid 1.0.0\n", ""}},
        {__LINE__, {"-q", "--version"}, "", {0, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        ExpectResult(RunTool(c.args, c.input), c.expected);
    }
}

TEST(HwidTool, HelpNamesEverySubcommand) {
    const Result result = RunTool({"--help"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.err, "");
    // rfind with position 0 can match only at the start, so this checks that the help begins with
    // the text.
    EXPECT_EQ(result.out.rfind("Hardware identifiers: this machine's (with no arguments, on Windows)", 0), 0u)
        << result.out;
    for (const char* command : {"check", "compare", "explain", "inspect"}) {
        // The line end and two spaces before the name, and the space after it, tie the match to
        // the list of subcommands; the word elsewhere in the help does not count.
        EXPECT_NE(result.out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
    }
    const Result compare = RunTool({"compare", "--help"});
    EXPECT_EQ(compare.code, 0);
    for (const char* option : {"--min-matching", "--count-placeholders", "--json", "STORED", "REPORTED"}) {
        EXPECT_NE(compare.out.find(option), std::string::npos) << option;
    }
}

// Each --min-matching states the default the tool takes: every component.
TEST(HwidTool, HelpStatesEveryPolicyDefault) {
    const std::string stated = "(default: " + std::to_string(ComponentCount) + ")";
    for (const char* command : {"compare", "lookup", "clones"}) {
        const Result help = RunTool({command, "--help"});
        EXPECT_EQ(help.code, 0) << command;
        const std::size_t option = help.out.find("--min-matching");
        ASSERT_NE(option, std::string::npos) << command;
        EXPECT_NE(help.out.find(stated, option), std::string::npos) << command << "\n" << help.out;
    }
}

// This machine, as a fake of the Windows side reports it.
MachineInspection FakeInspection() {
    // Starts with every member set to its default; the code page and all six rows are filled in
    // below.
    MachineInspection inspection{};
    inspection.codePage = 1252;
    // Each pair is the text in code page 1252 and then the same text in UTF-8. Only the last row
    // differs: byte C4 is one letter in 1252 and becomes C3 84. Row 2 has quotes, a backslash and
    // a trailing space to exercise the quoting.
    const char* const texts[ComponentCount][2] = {
        {"None", "None"},
        {"WINEHDISK", "WINEHDISK"},
        {"Intel(R) Core(TM) i7 \"X\"\\ ", "Intel(R) Core(TM) i7 \"X\"\\ "},
        {"12345-oem-0000001-54321", "12345-oem-0000001-54321"},
        {"", ""},
        {"\xC4\t66:77\x7F", "\xC3\x84\t66:77\x7F"},
    };
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        inspection.components[row] = {texts[row][0], texts[row][1]};
    }
    return inspection;
}

const MachineSources FakeMachine = {
    [](std::string&) { return std::optional<std::string>(Machine); },
    [](MachineFailure&) { return std::optional<MachineInspection>(FakeInspection()); },
};

const MachineSources BrokenMachine = {
    [](std::string& error) {
        error = "WMI could not be reached";
        return std::optional<std::string>();
    },
    [](MachineFailure& failure) {
        failure.error = "WMI could not be reached";
        return std::optional<MachineInspection>();
    },
};

// A failure whose step the reader knows, as the Windows side describes one.
const MachineSources FailingStepMachine = {
    [](std::string& error) {
        error = "GenerateHwid returned 0";
        return std::optional<std::string>();
    },
    [](MachineFailure& failure) {
        failure = {"waiting for the result (Next) for the processor name failed with 0x800705B4 (...), transient: "
                   "Try again.",
                   "Next", "processor name", "0x800705B4", "HRESULT_FROM_WIN32(ERROR_TIMEOUT)",
                   "WMI did not deliver the result within the library's bound", false, "Try again."};
        return std::optional<MachineInspection>();
    },
};

TEST(HwidTool, MachineSubcommandsOnWindows) {
    const Texts texts = {"None", "WINEHDISK", "Intel(R) Core(TM) i7 \"X\"\\ ", "12345-oem-0000001-54321", "",
                         "\xC4\t66:77\x7F"};
    const std::string inspected = HwidOf(texts);
    EXPECT_RESULT(RunTool({}, "", FakeMachine), 0, Machine + "\n", "");
    EXPECT_RESULT(RunTool({"-q"}, "", FakeMachine), 0, "", "");
    EXPECT_RESULT(RunTool({}, "", BrokenMachine), 1, "", "hwid: no identifier: WMI could not be reached\n");
    EXPECT_RESULT(RunTool({"inspect"}, "", FakeMachine), 0,
                  "texts in ANSI code page 1252\n" +
                      Lines({FieldOf(inspected, 0) + "  \"None\"  placeholder \"None\"",
                             FieldOf(inspected, 1) + "  \"WINEHDISK\"  placeholder \"WINEHDISK\"",
                             FieldOf(inspected, 2) + "  \"Intel(R) Core(TM) i7 \\x22X\\x22\\x5C \"",
                             FieldOf(inspected, 3) +
                                 "  \"12345-oem-0000001-54321\"  placeholder \"12345-oem-0000001-54321\"",
                             FieldOf(inspected, 4) + "  \"\"  not reported",
                             FieldOf(inspected, 5) + "  \"\\xC4\\x0966:77\\x7F\""},
                            "2 of 6 components distinguish the machine"),
                  "");
    EXPECT_RESULT(RunTool({"inspect", "-q"}, "", FakeMachine), 0, "", "");
    EXPECT_RESULT(RunTool({"inspect"}, "", BrokenMachine), 1, "",
                  "hwid: cannot read this machine's components: WMI could not be reached\n");
    // With --json the same reason as an object, and where the step is known
    // each part of it as a field.
    const Result brokenJson = RunTool({"inspect", "--json"}, "", BrokenMachine);
    EXPECT_EQ(brokenJson.code, 1);
    EXPECT_EQ(brokenJson.err, "hwid: cannot read this machine's components: WMI could not be reached\n");
    EXPECT_EQ(nlohmann::json::parse(brokenJson.out),
              nlohmann::json::parse(R"({"schema": 1, "error": "cannot read this machine's components: WMI could not be reached"})"));
    const Result stepJson = RunTool({"inspect", "--json"}, "", FailingStepMachine);
    EXPECT_EQ(stepJson.code, 1);
    const nlohmann::json step = nlohmann::json::parse(stepJson.out);
    EXPECT_EQ(step["error"], "cannot read this machine's components: waiting for the result (Next) for the processor "
                             "name failed with 0x800705B4 (...), transient: Try again.");
    EXPECT_EQ(step["step"], "Next");
    EXPECT_EQ(step["component"], "processor name");
    EXPECT_EQ(step["code"], "0x800705B4");
    EXPECT_EQ(step["codeName"], "HRESULT_FROM_WIN32(ERROR_TIMEOUT)");
    EXPECT_EQ(step["kind"], "transient");
    EXPECT_EQ(step["action"], "Try again.");
    EXPECT_EQ(RunTool({"inspect", "--json", "-q"}, "", FailingStepMachine).out, "");
    EXPECT_RESULT(RunTool({"inspect", Machine}, "", FakeMachine), 2,
                  "", "hwid: The following argument was not expected: " + Machine + Usage);

    const Result json = RunTool({"inspect", "--json"}, "", FakeMachine);
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(json.err, "");
    const nlohmann::json parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["codePage"], 1252);
    EXPECT_EQ(parsed["hwid"], inspected);
    EXPECT_EQ(parsed["distinguishing"], 2);
    ASSERT_EQ(parsed["components"].size(), ComponentCount);
    const char* const hex[ComponentCount] = {"4E6F6E65", "57494E45484449534B",
                                             "496E74656C28522920436F726528544D29206937202258225C20",
                                             "31323334352D6F656D2D303030303030312D3534333231", "", "C40936363A37377F"};
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        SCOPED_TRACE(Names[row]);
        const nlohmann::json& component = parsed["components"][row];
        EXPECT_EQ(component["field"], FieldOf(inspected, row));
        EXPECT_EQ(component["hex"], hex[row]);
        EXPECT_EQ(component["text"], FakeInspection().components[row].utf8);
    }
    EXPECT_EQ(parsed["components"][5]["text"], "\xC3\x84\t66:77\x7F");
    EXPECT_EQ(parsed["components"][4]["status"], "not-reported");
}

TEST(HwidTool, QuotesEveryByteThatIsNotPlainPrintableAscii) {
    // Covers both edges of the printable range: the space and '~' stay, 1F and 7F are escaped. The
    // text \x41 must come out as \x5Cx41, or it would read back as the letter A. The case that
    // starts with a zero byte gives its length, because a plain literal would end there.
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", ""},
        {" To be filled ~ ", " To be filled ~ "},
        {"a\"b", "a\\x22b"},
        {"C:\\", "C:\\x5C"},
        {"\\x41", "\\x5Cx41"},
        {std::string("\0\x1F\x7F", 3), "\\x00\\x1F\\x7F"},
        {"\x80\xFF\xE9t\xE9", "\\x80\\xFF\\xE9t\\xE9"},
        {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteComponentText(c.text), c.quoted) << c.quoted;
    }
}

TEST(HwidTool, ExplainNamesWhatCarriesNoInformation) {
    // Three placeholders, one empty text and two real values, so a single identifier brings out
    // all three statuses.
    const std::string wine = HwidOf({"None", "WINEHDISK", "Intel(R) Core(TM) i7", "12345-oem-0000001-54321", "",
                                     "66:77:88:99:aa:bb"});
    const auto field = [&](std::size_t row) { return FieldOf(wine, row); };
    // explain has only the digits to go by, so its lines show the field and the note but no quoted
    // text. The two real values, rows 2 and 5, have no note.
    EXPECT_RESULT(RunTool({"explain", wine}), 0,
                  Lines({field(0) + "  placeholder \"None\"", field(1) + "  placeholder \"WINEHDISK\"", field(2),
                         field(3) + "  placeholder \"12345-oem-0000001-54321\"", field(4) + "  not reported",
                         field(5)},
                        "2 of 6 components distinguish the machine"),
                  "");

    const Result json = RunTool({"explain", "--json", wine});
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(json.err, "");
    const nlohmann::json parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["schema"], 1);
    EXPECT_EQ(parsed["distinguishing"], 2);
    ASSERT_EQ(parsed["components"].size(), 6u);
    // Literal keys, like the names above: callers look components up by them, and a change in the
    // table should show here.
    const char* const keys[ComponentCount] = {"baseboard", "disk", "processor", "os", "memory", "network"};
    const char* const statuses[ComponentCount] = {"placeholder",    "placeholder",  "distinguishing",
                                                  "placeholder",    "not-reported", "distinguishing"};
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        SCOPED_TRACE(Names[row]);
        const nlohmann::json& component = parsed["components"][row];
        EXPECT_EQ(component["key"], keys[row]);
        EXPECT_EQ(component["name"], Names[row]);
        EXPECT_EQ(component["field"], field(row));
        EXPECT_EQ(component["status"], statuses[row]);
    }
    // The placeholder is named by its text, although the identifier holds only digits for it.
    EXPECT_EQ(parsed["components"][0]["placeholder"], "None");
    EXPECT_EQ(parsed["components"][3]["placeholder"], "12345-oem-0000001-54321");
}

// The two Wine machines compared with a minimum of 4, first counting only distinguishing
// components and then counting all six.
TEST(HwidTool, CompareAsJson) {
    const Result result = RunTool({"compare", "--json", "--min-matching", "4", WineA, WineB});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "");
    const nlohmann::json parsed = nlohmann::json::parse(result.out);
    EXPECT_EQ(parsed["counted"], 2);
    EXPECT_EQ(parsed["matching"], 0);
    EXPECT_EQ(parsed["minMatching"], 4);
    // The minimum asked for is 4, but the stored identifier has just two distinguishing
    // components, so all of those are required: 2. None of them matches, hence exit code 1.
    EXPECT_EQ(parsed["required"], 2);
    EXPECT_EQ(parsed["countPlaceholders"], false);
    EXPECT_EQ(parsed["identical"], false);
    EXPECT_EQ(parsed["cannotTellApart"], false);
    EXPECT_EQ(parsed["match"], false);
    ASSERT_EQ(parsed["components"].size(), 6u);
    // Together with the next array this explains the count of 0: the components that are the same
    // are exactly the ones not counted, and the two counted ones, rows 2 and 5, differ.
    const bool same[ComponentCount] = {true, true, false, true, true, false};
    const bool counted[ComponentCount] = {false, false, true, false, false, true};
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        SCOPED_TRACE(Names[row]);
        const nlohmann::json& component = parsed["components"][row];
        EXPECT_EQ(component["stored"], FieldOf(WineA, row));
        EXPECT_EQ(component["reported"], FieldOf(WineB, row));
        EXPECT_EQ(component["same"], same[row]);
        EXPECT_EQ(component["counted"], counted[row]);
    }
    EXPECT_EQ(parsed["components"][4]["status"], "not-reported");
    EXPECT_EQ(parsed["components"][1]["placeholder"], "WINEHDISK");

    // With placeholders counted, the same pair reaches 4 of 6 through rows 0, 1, 3 and 4. The
    // minimum of 4 is then met and the exit code turns to 0.
    const Result plain = RunTool({"compare", "--json", "--min-matching", "4", "--count-placeholders", WineA, WineB});
    EXPECT_EQ(plain.code, 0);
    const nlohmann::json plainParsed = nlohmann::json::parse(plain.out);
    EXPECT_EQ(plainParsed["counted"], 6);
    EXPECT_EQ(plainParsed["matching"], 4);
    EXPECT_EQ(plainParsed["required"], 4);
    EXPECT_EQ(plainParsed["match"], true);
}

// Takes ordered_json because it keeps the keys in the order they were written. The plain json type
// sorts them, which would hide a change of order.
std::vector<std::string> KeysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (auto item = object.begin(); item != object.end(); ++item) {
        keys.push_back(item.key());
    }
    return keys;
}

// Scripts rely on these keys: each one, in this order.
TEST(HwidTool, JsonKeysAreStable) {
    using Keys = std::vector<std::string>;
    // One row per form of output. A component that is a placeholder has one key more, so the two
    // kinds have separate lists.
    const struct {
        int line;
        std::vector<std::string> args;
        int code;
        Keys top;
        Keys component;  // of every component; empty when there are none
        Keys placeholderComponent;
    } cases[] = {
        {__LINE__, {"check", "--json", Machine}, 0, {"schema", "valid"}, {}, {}},
        {__LINE__, {"check", "--json", "WIN"}, 1, {"schema", "valid", "error"}, {}, {}},
        {__LINE__,
         {"compare", "--json", WineA, WineB},
         1,
         {"schema", "components", "counted", "matching", "minMatching", "required", "countPlaceholders", "identical",
          "cannotTellApart", "match"},
         {"key", "name", "stored", "reported", "same", "status", "counted"},
         {"key", "name", "stored", "reported", "same", "status", "placeholder", "counted"}},
        {__LINE__,
         {"explain", "--json", WineA},
         0,
         {"schema", "components", "distinguishing"},
         {"key", "name", "field", "status"},
         {"key", "name", "field", "status", "placeholder"}},
        {__LINE__,
         {"inspect", "--json"},
         0,
         {"schema", "codePage", "hwid", "components", "distinguishing"},
         {"key", "name", "field", "status", "hex", "text"},
         {"key", "name", "field", "status", "placeholder", "hex", "text"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        // The fake machine is passed in every case, but of these commands only inspect asks it for
        // anything.
        const Result result = RunTool(c.args, "", FakeMachine);
        EXPECT_EQ(result.code, c.code);
        const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(result.out, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << result.out;
        EXPECT_EQ(parsed["schema"], 1);
        EXPECT_EQ(KeysOf(parsed), c.top);
        // The check command prints no components, so its rows stop here.
        if (c.component.empty()) {
            continue;
        }
        ASSERT_EQ(parsed["components"].size(), ComponentCount);
        // Row 0 is a placeholder ("None") and row 2 a real value in both
        // the Wine identifiers and the fake machine.
        EXPECT_EQ(KeysOf(parsed["components"][0]), c.placeholderComponent);
        EXPECT_EQ(KeysOf(parsed["components"][2]), c.component);
    }
}

// A server that parses the output gets one object whatever went wrong: the
// message, as standard error has it, and for a malformed identifier which one
// it is and where. -q still prints nothing.
TEST(HwidTool, EveryUsageErrorUnderJsonIsOneObject) {
    // Byte 30 lies in the second field (24 to 43), so both the tag and the length are right and
    // only the digit check can fail, at offset 30.
    const std::string bad = Machine.substr(0, 30) + "x" + Machine.substr(31);
    // One byte more than a line of standard input may hold, with no line end.
    const std::string digits4097(4097, '1');
    // The offset is where the bytes that were read go wrong, even for a line that is too long:
    // digits alone fail at the tag, offset 0, while a valid identifier followed by 4097 digits
    // fails at 128. With nothing on standard input it is 0, and for "WIN" it is 3, where the text
    // ends.
    const struct {
        int line;
        std::vector<std::string> args;
        std::string input;
        std::string argument;  // empty where no identifier is to blame
        std::size_t offset;
    } cases[] = {
        {__LINE__, {"compare", "--json", bad, Machine}, "", "STORED", 30},
        {__LINE__, {"compare", "--json", Machine, bad}, "", "REPORTED", 30},
        {__LINE__, {"compare", "--json", "-", Machine}, "", "STORED", 0},
        {__LINE__, {"compare", "--json", Machine, "-"}, digits4097, "REPORTED", 0},
        {__LINE__, {"compare", "--json", Machine, "-"}, Machine + digits4097, "REPORTED", 128},
        {__LINE__, {"explain", "--json", "WIN"}, "", "ID", 3},
        {__LINE__, {"explain", "-", "--json"}, "", "ID", 0},
        {__LINE__, {"compare", "--json", Machine, Machine, "--min-matching", "7"}, "", "", 0},
        {__LINE__, {"compare", "--json", Machine, Machine, "--min-matching="}, "", "", 0},
        {__LINE__, {"compare", "--json", Machine}, "", "", 0},
        {__LINE__, {"check", "--json"}, "", "", 0},
        {__LINE__, {"check", "--json", Machine, Machine}, "", "", 0},
        {__LINE__, {"explain", "--json", "--frobnicate", Machine}, "", "", 0},
        {__LINE__, {"frobnicate", "--json"}, "", "", 0},
        // Where --json is no option at all, it still asks for an object.
        {__LINE__, {"--json"}, "", "", 0},
        {__LINE__, {"inspect", "--json"}, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        const Result result = RunTool(c.args, c.input);
        EXPECT_EQ(result.code, 2);
        ASSERT_EQ(result.err.rfind("hwid: ", 0), 0u) << result.err;
        // Takes off the 6 bytes of "hwid: " and the final line end, 7 in all, to get the message
        // as the JSON object should hold it.
        const std::string message = result.err.substr(6, result.err.size() - 7);
        // A list of pairs that each start with a string is read as an object, so this is one
        // object with two keys and not an array of arrays.
        nlohmann::ordered_json expected = {{"schema", 1}, {"error", message}};
        // The two extra keys are expected only when an identifier is at fault; a bad minimum or an
        // unknown option has neither.
        if (!c.argument.empty()) {
            expected["argument"] = c.argument;
            expected["offset"] = c.offset;
            EXPECT_EQ(message.rfind(c.argument + " ", 0), 0u) << message;
        }
        EXPECT_EQ(nlohmann::ordered_json::parse(result.out, nullptr, false), expected) << result.out;

        // The same command again with -q in front: standard output must be empty although --json
        // is present, while the exit code and the message on standard error stay the same.
        std::vector<std::string> quiet = c.args;
        quiet.insert(quiet.begin(), "-q");
        EXPECT_RESULT(RunTool(quiet, c.input), 2, "", result.err);
    }
    // After "--" it is an identifier, not the flag.
    EXPECT_RESULT(RunTool({"compare", Machine, "--", "--json"}), 2, "",
                  Malformed("REPORTED", "the tag is not \"WIN\" at offset 0"));
}

// Exit code 2 must replace both a yes and a no when the answer could not be written. Where the
// command already had a message of its own, the one about the output follows it.
TEST(HwidTool, AnOutputThatCannotBeWrittenIsAnError) {
    const std::string error = "hwid: cannot write the output\n";
    const struct {
        int line;
        std::vector<std::string> args;
        Expected expected;
    } cases[] = {
        {__LINE__, {"check", Machine}, {2, "", error}},
        {__LINE__, {"check", "--json", "WIN"}, {2, "",
            Malformed("ID", "wrong length: 3 bytes, not 128 (it ends at offset 3)") + error}},
        {__LINE__, {"explain", "--json", "WIN"}, {2, "",
            Malformed("ID", "wrong length: 3 bytes, not 128 (it ends at offset 3)") + error}},
        {__LINE__, {"compare", Machine, Machine}, {2, "", error}},
        {__LINE__, {"compare", Machine, NewNic}, {2, "", error}},
        {__LINE__, {"explain", Machine}, {2, "", error}},
        {__LINE__, {"inspect", "--json"}, {2, "", error}},
        {__LINE__, {}, {2, "", error}},
        {__LINE__, {"--version"}, {2, "", error}},
        {__LINE__, {"--help"}, {2, "", error}},
        // Nothing to write: the answer stands.
        {__LINE__, {"check", "-q", Machine}, {0, "", ""}},
        {__LINE__, {"check", "WIN"}, {1, "", Malformed("ID", "wrong length: 3 bytes, not 128 (it ends at offset 3)")}},
        {__LINE__, {"-q", "compare", Machine, NewNic}, {1, "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        // The fake machine lets inspect and the bare command get as far as writing their answers,
        // so that it is the output that fails and not a missing source.
        ExpectResult(RunToolWithFailingOutput(c.args, FakeMachine), c.expected);
    }
}

// The program's side of the shared cases: what it prints with --json, and
// where it exits 2, its message.
TEST(HwidTool, AnswersEverySharedVector) {
    std::string error;
    const std::vector<testsupport::HwidVector> vectors = testsupport::LoadHwidVectors(error);
    ASSERT_FALSE(vectors.empty()) << error;
    for (const testsupport::HwidVector& vector : vectors) {
        SCOPED_TRACE(vector.name);
        std::vector<std::string> args{vector.command};
        if (vector.command == "compare") {
            args.insert(args.end(), {vector.stored, vector.reported, "--min-matching", vector.minMatching});
            if (vector.countPlaceholders) {
                args.push_back("--count-placeholders");
            }
        } else {
            args.push_back(vector.identifier);
        }
        if (!vector.commonValues.empty()) {
            // A relative path: the same file under Wine.
            const std::string path = "shared-vector-common.txt";
            std::ofstream(path, std::ios::binary) << vector.commonValues;
            args.insert(args.end(), {"--common", path});
        }
        args.push_back("--json");
        const Result result = RunTool(args);
        if (!vector.answers) {
            EXPECT_EQ(result.code, 2);
            EXPECT_EQ(result.err, "hwid: " + vector.errorMessage + "\n");
            nlohmann::ordered_json object = {{"schema", 1}, {"error", vector.errorMessage}};
            if (vector.errorType == "Error") {
                object["argument"] = vector.errorArgument;
                object["offset"] = vector.errorOffset;
            }
            EXPECT_EQ(nlohmann::ordered_json::parse(result.out, nullptr, false), object) << result.out;
            continue;
        }
        const nlohmann::ordered_json printed = nlohmann::ordered_json::parse(result.out, nullptr, false);
        EXPECT_EQ(printed, vector.expect) << result.out;
        const char* verdict = vector.command == "check" ? "valid" : vector.command == "compare" ? "match" : nullptr;
        EXPECT_EQ(result.code, verdict && !vector.expect[verdict].get<bool>() ? 1 : 0);
    }
}

}  // namespace
}  // namespace quorvel::tool

namespace quorvel::tool {
namespace {

// --common FILE: read before the identifiers, refused whole when malformed.
TEST(HwidTool, RefusesACommonValuesFileThatCannotBeUsed) {
    const std::string malformed = "common-malformed.txt";
    std::ofstream(malformed, std::ios::binary) << "disk 28940364685745568260 3\nnetwork 1 2\n";
    const std::string refusal =
        "--common common-malformed.txt is not a list of common values: line 2: \"1\" is not a field: 20 digits";
    EXPECT_RESULT(RunTool({"compare", Machine, NewNic, "--common", malformed}), 2, "", "hwid: " + refusal + "\n");
    EXPECT_RESULT(RunTool({"explain", "bad", "--common", malformed}), 2, "", "hwid: " + refusal + "\n");
    EXPECT_RESULT(RunTool({"compare", Machine, NewNic, "--common", "no-such-file.txt", "--json"}), 2,
                  "{\n  \"schema\": 1,\n  \"error\": \"--common no-such-file.txt: cannot be opened\"\n}\n",
                  "hwid: --common no-such-file.txt: cannot be opened\n");
}

TEST(HwidTool, CountsNoCommonValue) {
    const std::string common = "common-disk.txt";
    std::ofstream(common, std::ios::binary) << "# from the base\ndisk " << FieldOf(Machine, 1) << " 40\n";
    EXPECT_RESULT(RunTool({"compare", Machine, NewNic, "--min-matching", "5"}), 0,
                  Lines({"same", "same", "same", "same", "same", "differs"}, "5 of 6 distinguishing components match"),
                  "");
    EXPECT_RESULT(RunTool({"compare", Machine, NewNic, "--min-matching", "5", "--common", common}), 1,
                  Lines({"same", "same, common on 40 licences", "same", "same", "same", "differs"},
                        "4 of 5 distinguishing components match"),
                  "");
}

}  // namespace
}  // namespace quorvel::tool
