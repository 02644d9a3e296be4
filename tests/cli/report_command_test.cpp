// tav100-cli report as the command runs it: the files read and summed into one JSON object
// or a table on the output, the lines that are no report's named on the error stream, and
// a file that cannot be read ending the command with status 3 and no sums at all.
#include "reportcommand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ReportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() /
              ("tav-report-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        Out = std::tmpfile();
        Err = std::tmpfile();
        ASSERT_TRUE(Out != nullptr && Err != nullptr);
    }
    void TearDown() override {
        std::fclose(Out);
        std::fclose(Err);
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    std::string File(const std::string &Name, const std::string &Content) const {
        const fs::path path = Dir / Name;
        std::ofstream(path, std::ios::binary) << Content;
        return path.string();
    }
    static std::string Said(std::FILE *Stream) {
        std::fflush(Stream);
        std::rewind(Stream);
        std::string text;
        for (int c; (c = std::fgetc(Stream)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

    fs::path Dir;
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
    const std::string a = File("a.jsonl", Unit1 + "{\"torn\n");
    const std::string b = File("b.jsonl", Unit2);
    ASSERT_EQ(cli::ReportCommand({a, b}, true, Out, Err), 0);
    const std::string out = Said(Out);
    ASSERT_EQ(out.find('\n'), out.size() - 1) << "one object, one line: " << out;
    const json yield = json::parse(out);
    ASSERT_EQ(yield.at("groups").size(), 1u);
    EXPECT_EQ(yield.at("groups")[0].at("programmed"), 1);
    EXPECT_EQ(yield.at("groups")[0].at("failed"), 1);
    EXPECT_EQ(yield.at("groups")[0].at("failing_steps"), json({{"program", 1}}));
    EXPECT_EQ(yield.at("unread_lines"), 1);
    EXPECT_EQ(yield.at("unread")[0].at("file"), a);
    EXPECT_EQ(yield.at("unread")[0].at("line"), 2);
    EXPECT_NE(Said(Err).find(a + ":2: to nie jest obiekt JSON"), std::string::npos) << Said(Err);

    std::FILE *table = std::tmpfile();
    ASSERT_EQ(cli::ReportCommand({a, b}, false, table, Err), 0);
    const std::string text = Said(table);
    std::fclose(table);
    EXPECT_EQ(text.rfind("Stanowisko", 0), 0u) << text;
    EXPECT_NE(text.find("50,0% (1/2)"), std::string::npos) << text;
}

// Sums without one of the files would mislead: a file that cannot be read (missing, a
// folder) is named and nothing is summed.
TEST_F(ReportCommand, AFileThatCannotBeReadEndsItWithStatusThree) {
    const std::string good = File("good.jsonl", Unit1);
    const struct {
        std::string Path;
        const char *Says;
    } cases[] = {
        {(Dir / "missing.jsonl").string(), "nie ma takiego pliku"},
        {Dir.string(), "to nie jest zwykły plik"},
    };
    for (const auto &c : cases) {
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        EXPECT_EQ(cli::ReportCommand({good, c.Path}, true, out, err), 3) << c.Path;
        EXPECT_EQ(Said(out), "") << c.Path;
        const std::string said = Said(err);
        EXPECT_NE(said.find("Nie można przeczytać pliku raportu " + c.Path + ": " + c.Says),
                  std::string::npos)
            << said;
        std::fclose(out);
        std::fclose(err);
    }
}

} // namespace
