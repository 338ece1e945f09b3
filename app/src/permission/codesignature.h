#pragma once

#include <string>
#include <vector>

// The code-signature check of the Permission tool: the runs of `codesign` and
// the reading of their output are the same everywhere; whether the check
// applies is the platform's (codesignature_darwin.cpp, codesignature_linux.cpp).
namespace Permission {

// How one run of a program ended and what it wrote on standard error.
struct ProgramRun {
    bool exited = false; // started and ended by exit(), not by a signal
    int exitStatus = -1;
    std::string standardError;
};

// Runs the program at the absolute path `arguments[0]` with exactly these
// arguments and environment (entries "NAME=value"): no shell, no search of
// PATH; standard input and output on /dev/null. Waits for its end.
ProgramRun runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment);

// The team of a signature from the standard error of `codesign -dv`: the value
// of its single "TeamIdentifier=" line. Empty when there is no such line, when
// there is more than one (the output also echoes the file's path, which may
// hold a line of its own) and when the signature has no team ("not set").
std::string teamIdentifier(const std::string& displayOutput);

// Empty when the runs of `codesign --verify --strict` and `codesign -dv` show
// a valid signature of `expectedTeam`; else why the file is refused. An empty
// `expectedTeam` (no team configured) is always refused.
std::string signatureRefusal(const ProgramRun& verify, const ProgramRun& display, const std::string& expectedTeam);

// Runs `codesign` (absolute path) with both calls on `path` and decides as
// signatureRefusal(); runs nothing when `expectedTeam` is empty.
std::string checkSignature(const std::string& codesign, const std::string& path, const std::string& expectedTeam,
                           const std::vector<std::string>& environment);

// Empty when the platform accepts the signature of the file at `path`, else
// why it is refused.
std::string codeSignatureRefusal(const std::string& path);

} // namespace Permission
