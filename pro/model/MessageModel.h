#pragma once

// The records of the chat and round-table replies. Every field is the text
// the reply gives; nothing parses ids, times or counts.

#include <map>
#include <string>
#include <vector>

namespace pro {

// One chat message (history and unread lists).
class CHistoryMessageModel {
public:
    std::string mid;
    std::string from_id;
    std::string to_id;
    std::string body;
    std::string from_type;
    std::string send_time;
    std::string read_time;
    std::string friend_read;
};

// The latest message of one recent contact.
class CContactsTopicsModel {
public:
    std::string user_id;
    std::string mid;
    std::string from_id;
    std::string to_id;
    std::string body;
    std::string from_type;
    std::string send_time;
    std::string read_time;
    std::string friend_read;
    std::string unread;
};

// A round-table group, from the reply that created it.
class CRoundTableModel {
public:
    std::string tid;
    std::string name;
};

// Records of the picture-URL reply. The layout of that reply is not known,
// so no reply fills them: they exist for the getter of
// CChatGetPictureURLResponse, which hands out an empty list. The three
// texts are the addresses of one picture in its three sizes.
class CPicUrlModel {
public:
    std::string url_s;
    std::string url_m;
    std::string url_l;
};

// The pictures of one contact, by picture key.
class CContactsPicUrlModel {
public:
    std::map<std::string, CPicUrlModel> pics;
};

}  // namespace pro
