#pragma once

#include <map>
#include <string>

// The user messages of the error codes a task can end with: codes of the
// service, of the operating system (errno) and the client's own from 1000.
class ErrorManager {
public:
    ErrorManager() = delete;

    // Fills the table once; later calls, from any thread, change nothing.
    static void Initialize();
    // "" for 0, the table's text for a listed code, else "未知错误:" and the code.
    static std::string GetErrorMessage(int code);
    // The table's code of a system error number (errno): the table's file
    // codes are numbered as the other systems the client runs on number
    // them. An errno without a code of its own is given back unchanged.
    static int FromErrno(int error);
    // What a system error number (errno) says, for a message to the user:
    // the common ones in the window's language, the system's own text for
    // the rest.
    static std::string SystemErrorText(int error);

private:
    // Made on first use and never destroyed: upload threads may look codes
    // up while the process ends.
    static std::map<int, std::string>& ErrorDict();
};
