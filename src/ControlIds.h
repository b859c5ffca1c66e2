#pragma once

// Window ids of the tool bar's commands, of the sign-in dialog's controls
// and of the task list.
enum ControlId {
    ID_TOOL_NEW = 200,
    ID_TOOL_START = 201,
    ID_TOOL_STOP = 202,
    ID_TOOL_DELETE = 203,
    ID_TOOL_CLEAR = 204,
    ID_TOOL_WEBSITE = 205,
    ID_TOOL_LOGIN = 206,
    ID_TOOL_LOGOUT = 207,
    ID_LOGIN_ACCOUNT = 300,
    ID_LOGIN_PASSWORD = 301,
    ID_LOGIN_REGISTER = 302,
    ID_LOGIN_FORGET = 303,
    ID_LOGIN_REMEMBER = 304,
    ID_LOGIN_AUTOLOGIN = 305,
    ID_LOGIN_CANCEL = 306,
    ID_LOGIN_LOGIN = 307,
    ID_LOGIN_MESSAGE = 308,
    ID_TASK_LIST = 309,
};
