// tav100-cli run as its own process with --json, read one object at a time, for the
// end-to-end tests of series and stations: the objects on stdout, the Enter written to its
// input, its exit status.
#pragma once

#include "e2e_support.h"

#include <QProcess>
#include <QStringList>

#include <csignal>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

constexpr int CliTimeoutMs = 120000;

class TJsonCli {
public:
    // Starts the program with Args; Setup may first set the process up (its input, the
    // child's limits).
    explicit TJsonCli(const QStringList &Args,
                      const std::function<void(QProcess &)> &Setup = nullptr) {
        if (Setup)
            Setup(Cli);
        Cli.start(QStringLiteral(TAV_CLI_PATH), Args);
        EXPECT_TRUE(Cli.waitForStarted(CliTimeoutMs));
    }
    ~TJsonCli() {
        if (Cli.state() != QProcess::NotRunning) {
            Cli.kill();
            Cli.waitForFinished(CliTimeoutMs);
        }
    }

    // The next object on stdout; none once the program ended (or after the limit). Every
    // line must be one JSON object.
    std::optional<nlohmann::json> Next() {
        while (true) {
            const size_t end = Out.find('\n');
            if (end != std::string::npos) {
                const std::string line = Out.substr(0, end);
                Out.erase(0, end + 1);
                nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
                EXPECT_TRUE(object.is_object()) << "not one JSON object: " << line;
                if (object.is_object())
                    return object;
                continue;
            }
            if (Cli.state() == QProcess::NotRunning) {
                Out += Cli.readAllStandardOutput().toStdString();
                if (Out.find('\n') == std::string::npos)
                    return std::nullopt;
                continue;
            }
            if (!Cli.waitForReadyRead(CliTimeoutMs) && Cli.state() != QProcess::NotRunning)
                return std::nullopt;
            Out += Cli.readAllStandardOutput().toStdString();
        }
    }
    // Objects up to and including the next one of Type (and, when given, of Port).
    std::optional<nlohmann::json> NextOf(const std::string &Type, const std::string &Port = {}) {
        while (std::optional<nlohmann::json> object = Next()) {
            Seen.push_back(*object);
            if (object->value("type", "") == Type &&
                (Port.empty() || object->value("port", "") == Port))
                return object;
        }
        return std::nullopt;
    }
    void Enter(const std::string &Line = {}) {
        Cli.write(QByteArray::fromStdString(Line + "\n"));
        EXPECT_TRUE(Cli.waitForBytesWritten(CliTimeoutMs));
    }
    void Signal(int Number) { ::kill(static_cast<pid_t>(Cli.processId()), Number); }
    int Finish() {
        Cli.closeWriteChannel();
        EXPECT_TRUE(Cli.waitForFinished(CliTimeoutMs)) << "tav100-cli did not end";
        while (std::optional<nlohmann::json> object = Next())
            Seen.push_back(*object);
        return Cli.exitStatus() == QProcess::NormalExit ? Cli.exitCode() : -1;
    }
    // What the program wrote on stderr so far (kept: each call gives all of it).
    std::string Err() {
        ErrText += Cli.readAllStandardError().toStdString();
        return ErrText;
    }
    // The objects seen of Type.
    std::vector<nlohmann::json> SeenOf(const std::string &Type) const {
        std::vector<nlohmann::json> of;
        for (const nlohmann::json &object : Seen)
            if (object.value("type", "") == Type)
                of.push_back(object);
        return of;
    }

    std::vector<nlohmann::json> Seen; // every object read, in order
    QProcess Cli;

private:
    std::string Out;
    std::string ErrText;
};

// The report file's lines, each parsed; a line that is no JSON object fails the test.
inline std::vector<nlohmann::json> ReportLines(const std::string &File) {
    std::ifstream in(File, std::ios::binary);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) {
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << "not one JSON object: " << line;
        lines.push_back(std::move(object));
    }
    return lines;
}

} // namespace e2e
