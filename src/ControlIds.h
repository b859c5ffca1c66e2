#pragma once

// Window ids of the tool bar's commands and of the task list.
enum ControlId {
    ID_TOOL_NEW = 200,
    ID_TOOL_START = 201,
    ID_TOOL_STOP = 202,
    ID_TOOL_DELETE = 203,
    ID_TOOL_CLEAR = 204,
    ID_TOOL_WEBSITE = 205,
    ID_TOOL_LOGIN = 206,
    ID_TOOL_LOGOUT = 207,
    ID_TASK_LIST = 309,
};
