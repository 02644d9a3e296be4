// tav100-cli report as the command runs it: the files read and summed into one JSON object
// or a table on the output, the lines that are no report's named on the error stream, and
// a file that cannot be read ending the command with status 3 and no sums at all.
#include "reportcommand.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

using nlohmann::json;
using testsupport::Written;

class ReportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        Out = std::tmpfile();
        Err = std::tmpfile();
        ASSERT_TRUE(Out != nullptr && Err != nullptr);
    }
    void TearDown() override {
        std::fclose(Out);
        std::fclose(Err);
    }

    testsupport::TTempDir Dir{"tav-report"};
    std::FILE *Out = nullptr;
    std::FILE *Err = nullptr;
};

const std::string Unit1 = R"({"time":"2026-03-02T09:00:00+01:00","station":"L1","port":"COM3",)"
                          R"("unit":1,"result":"programmed","seconds":61.5})"
                          "\n";
const std::string Unit2 = R"({"time":"2026-03-02T09:02:00+01:00","station":"L1","port":"COM3",)"
                          R"("unit":2,"result":"failed","step":"program","seconds":20})"
                          "\n";

TEST_F(ReportCommand, SumsEveryFileAndNamesWhatItSkipped) {
    const std::string a = Dir.Write("a.jsonl", Unit1 + "{\"torn\n");
    const std::string b = Dir.Write("b.jsonl", Unit2);
    ASSERT_EQ(cli::ReportCommand({a, b}, true, Out, Err), 0);
    const std::string out = Written(Out);
    ASSERT_EQ(out.find('\n'), out.size() - 1) << "one object, one line: " << out;
    const json yield = json::parse(out);
    ASSERT_EQ(yield.at("groups").size(), 1u);
    EXPECT_EQ(yield.at("groups")[0].at("programmed"), 1);
    EXPECT_EQ(yield.at("groups")[0].at("failed"), 1);
    EXPECT_EQ(yield.at("groups")[0].at("failing_steps"), json({{"program", 1}}));
    EXPECT_EQ(yield.at("unread_lines"), 1);
    EXPECT_EQ(yield.at("unread")[0].at("file"), a);
    EXPECT_EQ(yield.at("unread")[0].at("line"), 2);
    EXPECT_NE(Written(Err).find(a + ":2: to nie jest obiekt JSON"), std::string::npos)
        << Written(Err);

    std::FILE *table = std::tmpfile();
    ASSERT_EQ(cli::ReportCommand({a, b}, false, table, Err), 0);
    const std::string text = Written(table);
    std::fclose(table);
    EXPECT_EQ(text.rfind("Stanowisko", 0), 0u) << text;
    EXPECT_NE(text.find("50,0% (1/2)"), std::string::npos) << text;
}

// Sums without one of the files would mislead: a file that cannot be read (missing, a
// folder) is named and nothing is summed.
TEST_F(ReportCommand, AFileThatCannotBeReadEndsItWithStatusThree) {
    const std::string good = Dir.Write("good.jsonl", Unit1);
    const struct {
        std::string Path;
        const char *Says;
    } cases[] = {
        {Dir.File("missing.jsonl"), "nie ma takiego pliku"},
        {Dir.Path().string(), "to nie jest zwykły plik"},
    };
    for (const auto &c : cases) {
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        EXPECT_EQ(cli::ReportCommand({good, c.Path}, true, out, err), 3) << c.Path;
        EXPECT_EQ(Written(out), "") << c.Path;
        const std::string said = Written(err);
        EXPECT_NE(said.find("Nie można przeczytać pliku raportu " + c.Path + ": " + c.Says),
                  std::string::npos)
            << said;
        std::fclose(out);
        std::fclose(err);
    }
}

} // namespace
