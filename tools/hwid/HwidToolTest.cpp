#include "tools/hwid/HwidTool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "identifier/Identifier.h"

namespace quorvel::tool {
namespace {

struct Result {
    int code;
    std::string out;
    std::string err;
};

Result RunTool(std::vector<std::string> args, const std::string& input = "", const MachineHwidSource& source = nullptr) {
    args.insert(args.begin(), "hwid");
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = RunHwidTool(static_cast<int>(argv.size()), argv.data(), in, out, err, source);
    return {code, out.str(), err.str()};
}

std::string HwidOf(const std::vector<std::string>& texts) {
    ComponentFields fields;
    for (std::size_t i = 0; i < ComponentCount; ++i) {
        fields[i] = MakeComponentField(texts[i]);
    }
    const Hwid hwid = ComposeHwid(fields);
    return {hwid.begin(), hwid.end()};
}

const std::string Machine = HwidOf({"MB-123", "WD-456", "Intel(R) Core(TM) i7", "00330-80000", "A1B2C3", "66:77:88:99:aa:bb"});
const std::string NewNic = HwidOf({"MB-123", "WD-456", "Intel(R) Core(TM) i7", "00330-80000", "A1B2C3", "02:00:00:00:00:01"});

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HwidTool, ExitCodesAndMessages) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string out;  // contained in stdout
        std::string err;  // contained in stderr; empty: stderr must be empty
    };
    const Case cases[] = {
        {"check valid", {"check", Machine}, "", 0, "valid\n", ""},
        {"check 127 bytes", {"check", Machine.substr(0, 127)}, "", 1, "", "wrong length: 127 bytes"},
        {"check bad tag", {"check", "WIX" + Machine.substr(3)}, "", 1, "", "the tag is not \"WIN\" at offset 2"},
        {"check a letter", {"check", Machine.substr(0, 30) + "x" + Machine.substr(31)}, "", 1, "",
         "a non-digit in field 2 (disk drive serial number) at offset 30"},
        {"check from stdin", {"check", "-"}, Machine + "\n", 0, "valid\n", ""},
        {"check from stdin, CRLF", {"check", "-"}, Machine + "\r\n", 0, "valid\n", ""},
        {"check from empty stdin", {"check", "-"}, "", 1, "", "no identifier on standard input"},
        {"check without ID", {"check"}, "", 2, "", "ID is required"},
        {"compare same", {"compare", Machine, Machine}, "", 0, "6 of 6 components match\n", ""},
        {"compare one differs", {"compare", Machine, NewNic}, "", 1,
         "operating-system serial number: same\nmemory module serial number: same\n"
         "network adapter MAC address: differs\n5 of 6 components match\n",
         ""},
        {"compare with --min-matching 5", {"compare", Machine, NewNic, "--min-matching", "5"}, "", 0,
         "5 of 6 components match", ""},
        {"compare both from stdin", {"compare", "-", "-"}, Machine + "\n" + NewNic + "\n", 1,
         "5 of 6 components match", ""},
        {"compare malformed", {"compare", Machine, "WIN"}, "", 2, "", "wrong length: 3 bytes"},
        {"compare --min-matching 7", {"compare", Machine, Machine, "--min-matching", "7"}, "", 2, "", "7"},
        {"compare --min-matching x", {"compare", Machine, Machine, "--min-matching", "x"}, "", 2, "", "x"},
        {"explain malformed", {"explain", "garbage"}, "", 2, "", "the tag is not \"WIN\" at offset 0"},
        {"unknown subcommand", {"frobnicate"}, "", 2, "", "frobnicate"},
        {"version", {"--version"}, "", 0, "hwid 1.0.0", ""},
        {"help", {"--help"}, "", 0, "compare", ""},
        {"no arguments without Windows", {}, "", 2, "", "needs Windows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = RunTool(c.args, c.input);
        EXPECT_EQ(result.code, c.code);
        EXPECT_TRUE(Contains(result.out, c.out)) << result.out;
        if (c.err.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_TRUE(Contains(result.err, c.err)) << result.err;
        }
    }
}

TEST(HwidTool, NoArgumentsPrintsThisMachinesIdentifier) {
    const Result ok = RunTool({}, "", [](std::string&) { return std::optional<std::string>(Machine); });
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(ok.out, Machine + "\n");

    const Result failed = RunTool({}, "", [](std::string& error) {
        error = "WMI could not be reached";
        return std::optional<std::string>();
    });
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(Contains(failed.err, "WMI could not be reached"));
}

TEST(HwidTool, ExplainNamesWhatCarriesNoInformation) {
    const std::string wine = HwidOf({"None", "WINEHDISK", "Intel(R) Core(TM) i7", "12345-oem-0000001-54321", "",
                                     "66:77:88:99:aa:bb"});
    const Result result = RunTool({"explain", wine});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.err, "");
    const auto field = [&](std::size_t i) { return wine.substr(3 + i * 21, 20); };
    EXPECT_EQ(result.out, "motherboard serial number: " + field(0) + "  placeholder \"None\"\n" +
                              "disk drive serial number: " + field(1) + "  placeholder \"WINEHDISK\"\n" +
                              "processor name: " + field(2) + "\n" +
                              "operating-system serial number: " + field(3) +
                              "  placeholder \"12345-oem-0000001-54321\"\n" +
                              "memory module serial number: " + field(4) + "  not reported\n" +
                              "network adapter MAC address: " + field(5) + "\n" +
                              "2 of 6 components distinguish the machine\n");

    const Result json = RunTool({"explain", "--json", wine});
    EXPECT_EQ(json.code, 0);
    const nlohmann::json parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["distinguishing"], 2);
    ASSERT_EQ(parsed["components"].size(), 6u);
    EXPECT_EQ(parsed["components"][0]["status"], "placeholder");
    EXPECT_EQ(parsed["components"][0]["placeholder"], "None");
    EXPECT_EQ(parsed["components"][4]["status"], "not reported");
    EXPECT_EQ(parsed["components"][4]["field"], std::string(EmptyTextField));
    EXPECT_EQ(parsed["components"][5]["status"], "distinguishing");
    EXPECT_EQ(parsed["components"][5]["name"], "network adapter MAC address");
}

TEST(HwidTool, CompareAsJson) {
    const Result result = RunTool({"compare", "--json", "--min-matching", "4", Machine, NewNic});
    EXPECT_EQ(result.code, 0);
    const nlohmann::json parsed = nlohmann::json::parse(result.out);
    EXPECT_EQ(parsed["matching"], 5);
    EXPECT_EQ(parsed["minMatching"], 4);
    EXPECT_EQ(parsed["match"], true);
    ASSERT_EQ(parsed["components"].size(), 6u);
    EXPECT_EQ(parsed["components"][0]["same"], true);
    EXPECT_EQ(parsed["components"][5]["same"], false);
    EXPECT_EQ(parsed["components"][5]["a"], Machine.substr(108, 20));
    EXPECT_EQ(parsed["components"][5]["b"], NewNic.substr(108, 20));
}

}  // namespace
}  // namespace quorvel::tool
