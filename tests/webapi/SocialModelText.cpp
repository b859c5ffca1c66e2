/*
 * Turns model records into plain text, one name=value line per field, so that a test can compare a
 * whole record with one string. Each Describe overload fills a Lines object of its own and returns
 * its text; for a list of child records, Lines calls Describe again for each child and Nested puts
 * the child's place in front of its lines. The kBlank texts are what the same overloads give for a
 * record with empty strings, zero numbers and false flags. The comparison is exact, so a field
 * that is added, dropped or moved in a Describe must change in the same way in its blank text. No
 * state is shared between calls.
 */
#include "SocialModelText.h"

#include <sstream>
#include <vector>

namespace webapitest {
namespace {

// Collects the lines of one record. The overload is picked by the field's type, so the type
// decides the form: text as it is, numbers in decimal, flags as words. Beware of passing a const
// char*: it converts to bool before it converts to std::string, so it would be written as true.
class Lines {
public:
    // An empty string leaves nothing after the equals sign, which is how a blank text field
    // differs from a blank number (0) or flag (false).
    Lines& operator()(const char* name, const std::string& value)
    {
        m_out << name << '=' << value << '\n';
        return *this;
    }
    // The widest signed form, so a value above 32 bits such as 5000000000 is written in full.
    Lines& operator()(const char* name, long long value)
    {
        m_out << name << '=' << value << '\n';
        return *this;
    }
    // Needed for int fields: int converts equally well to long long and to bool, so without this
    // overload the call would be ambiguous. The same holds for types with no overload here, such
    // as long or unsigned, which need a cast or an overload of their own. The cast picks the long
    // long version; without it the call would come back here without end.
    Lines& operator()(const char* name, int value) { return (*this)(name, static_cast<long long>(value)); }
    // Without this overload a bool would be promoted to int and written as 0 or 1, and a flag
    // would look like a number.
    Lines& operator()(const char* name, bool value)
    {
        m_out << name << '=' << (value ? "true" : "false") << '\n';
        return *this;
    }
    // Writes a list of strings on one line, so {"s1", "2"} under subgroup gives subgroup=[s1][2].
    // An empty list gives subgroup= as in the blank text, while a list with one empty string gives
    // subgroup=[], so the two stay apart.
    void List(const char* name, const std::vector<std::string>& values)
    {
        m_out << name << '=';
        for (const std::string& value : values) m_out << '[' << value << ']';
        m_out << '\n';
    }
    // Writes the size first and then the fields of each child under a path that counts from 0. Two
    // comments give comments=2, then lines such as comments.0.id=k1 and comments.1.id=k1; an empty
    // list gives just comments=0. Describe and Nested must be declared ahead of this template: the
    // record types live in pro, so argument-dependent lookup does not search webapitest when the
    // template is instantiated.
    template <class Record>
    void Records(const char* name, const std::vector<Record>& records)
    {
        m_out << name << '=' << records.size() << '\n';
        // Children that hold record lists themselves need nothing extra: their lines already carry
        // an inner path, and this puts the outer one in front.
        for (std::size_t i = 0; i < records.size(); ++i)
            m_out << Nested(std::string(name) + "." + std::to_string(i) + ".", Describe(records[i]));
    }
    // Returns a copy of the text, so the result outlives the local Lines object in each Describe.
    std::string str() const { return m_out.str(); }

private:
    // A string stream takes the global C++ locale when it is constructed. The default one writes
    // numbers without digit grouping, which the exact comparisons rely on.
    std::ostringstream m_out;
};

}  // namespace

// Puts prefix in front of every line of text and keeps the line ends. Empty text gives an empty
// result, with no lone prefix.
std::string Nested(const std::string& prefix, const std::string& text)
{
    std::string out;
    std::string::size_type start = 0;
    // start is the first character of the next line and end its newline. For "id=k1\nname=x\n" the
    // first pass takes 0 to 5 and the second 6 to 12, and start then equals the size, 13. An empty
    // line still gets the prefix.
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        // A last line without a newline ends at the last character, so the + 1 below still takes
        // it whole, and no newline is added.
        if (end == std::string::npos) end = text.size() - 1;
        out += prefix + text.substr(start, end - start + 1);
        start = end + 1;
    }
    return out;
}

// A const array at namespace scope is local to its file unless an extern declaration comes first,
// so these texts need one in the header for the response shapes to use them. The lines follow the
// order in Describe(CGroupModel).
const char kBlankGroup[] =
    "gid=\n"
    "name=\n"
    "avatar=\n"
    "creator_id=\n"
    "creator_name=\n"
    "create_time=\n"
    "auth_question=\n"
    "auth_answer=\n"
    "category=\n"
    "area=\n"
    "cate_name=\n"
    "cate_id=\n"
    "desc=\n"
    "logo=\n"
    "icon=\n"
    "subgroup=\n"
    "browse_count=0\n"
    "reply_count=0\n"
    "members=0\n"
    "limits=0\n"
    "gp_type=0\n"
    "auth_type=0\n"
    "parent_id=0\n"
    "grade=0\n"
    "count=0\n"
    "is_member=false\n"
    "unaudited=false\n"
    "joinable=false\n";
// There is a uid line but none for user_id, although the member sample sends both keys: lines
// stand for fields of the record, not for keys of the reply.
const char kBlankGroupMember[] =
    "gid=\n"
    "uid=\n"
    "user_name=\n"
    "ban_expire=\n"
    "join_time=\n"
    "last_post_time=\n"
    "last_login_time=\n"
    "last_update_time=\n"
    "privacy=\n"
    "join_from=\n"
    "cate_id=\n"
    "alias_name=\n"
    "mobile=\n"
    "q_weibo=\n"
    "q_sex=\n"
    "q_birth=\n"
    "remark=\n"
    "email=\n"
    "q_website=\n"
    "q_hometown=\n"
    "q_addr=\n"
    "q_corp=\n"
    "q_depart=\n"
    "q_office=\n"
    "q_hometown_code=\n"
    "manage_power=\n"
    "user_face=\n"
    "sign=\n"
    "location=\n"
    "gender=\n"
    "birth=\n"
    "animal=\n"
    "zodiac=\n"
    "blood_type=\n"
    "face_m=\n"
    "face_l=\n"
    "level_desc=\n"
    "cate_name=\n"
    "level=0\n"
    "topics=0\n"
    "replies=0\n"
    "digests=0\n"
    "attachments=0\n"
    "is_banned=false\n"
    "is_vip=false\n"
    "is_member=false\n"
    "is_friend=false\n";
const char kBlankGroupNotice[] =
    "nid=\n"
    "uid=\n"
    "gid=\n"
    "uqd=\n"
    "category=\n"
    "subject=\n"
    "type=0\n";
// Everything down to profile is text, so "all" is blank as an empty value even though the sample
// sends it as a number.
const char kBlankGroupManager[] =
    "message=\n"
    "basic=\n"
    "category=\n"
    "recycle=\n"
    "topics=\n"
    "members=\n"
    "links=\n"
    "myaccess=\n"
    "files=\n"
    "sms=\n"
    "files_recycle=\n"
    "task=\n"
    "all=\n"
    "profile=\n"
    "is_owner=false\n"
    "is_manager=false\n";
// replies is a text field and blank as an empty value, while reply_count is a number and blank as
// 0. The list pics is blank like a text, because List writes nothing for an empty list.
const char kBlankTopic[] =
    "tid=\n"
    "gid=\n"
    "fid=\n"
    "creator_id=\n"
    "creator_name=\n"
    "user_face=\n"
    "title=\n"
    "group_name=\n"
    "create_time=\n"
    "last_post_time=\n"
    "replies=\n"
    "update_time=\n"
    "category_id=\n"
    "category=\n"
    "pic=\n"
    "content=\n"
    "content_url=\n"
    "attachment_id=\n"
    "author_uid=\n"
    "author_username=\n"
    "author_face=\n"
    "retweet_from=\n"
    "allow_cates=\n"
    "allow_uids=\n"
    "anonymous=\n"
    "file_id=\n"
    "file_name=\n"
    "file_size=\n"
    "pickcode=\n"
    "sha1=\n"
    "pics=\n"
    "is_digest=false\n"
    "is_top=false\n"
    "is_top_cate=false\n"
    "has_pri=false\n"
    "is_locked=false\n"
    "is_attachment=false\n"
    "is_activity=false\n"
    "is_retweet=false\n"
    "has_file=false\n"
    "has_image=false\n"
    "has_video=false\n"
    "status=0\n"
    "activity=0\n"
    "browse_count=0\n"
    "reply_count=0\n"
    "highlight=0\n"
    "post_from=0\n"
    "supports=0\n"
    "total_reward=0\n"
    "fb_balance=0\n"
    "fy_balance=0\n"
    "attachment_count=0\n"
    "order_no=0\n"
    "attachment_size=0\n";
// The two balances are text here but numbers in kBlankTopic, so they are blank as empty values and
// not as 0. comments=0 is the size that Records writes for an empty list.
const char kBlankTopicReply[] =
    "id=\n"
    "tid=\n"
    "gid=\n"
    "creator_name=\n"
    "creator_id=\n"
    "user_face=\n"
    "create_time=\n"
    "content=\n"
    "fb_balance=\n"
    "fy_balance=\n"
    "comments=0\n";
const char kBlankTopicComment[] =
    "id=\n"
    "creator_name=\n"
    "creator_id=\n"
    "user_face=\n"
    "content=\n"
    "create_time=\n";
// gender is a flag in this record, so it is blank as false; in the member record it is text.
const char kBlankFriend[] =
    "user_id=\n"
    "user_name=\n"
    "remark=\n"
    "group_id=\n"
    "group_name=\n"
    "mobile=\n"
    "email=\n"
    "hometown=\n"
    "address=\n"
    "introduce=\n"
    "blood_type=\n"
    "animal=\n"
    "star=\n"
    "birthday=\n"
    "last_login=\n"
    "face_s=\n"
    "face_m=\n"
    "face_l=\n"
    "location=\n"
    "sign=\n"
    "user_face=\n"
    "location_link=\n"
    "location_links=\n"
    "location_birth=\n"
    "stime=\n"
    "age=0\n"
    "online=false\n"
    "gender=false\n";
// Both zeros look alike but differ in origin: total is a field of the record, friends the size of
// its list.
const char kBlankFriendGroup[] =
    "group_id=\n"
    "group_name=\n"
    "total=0\n"
    "friends=0\n";
// No user_id and no unread line: those belong to the contacts record below, which otherwise has
// the same fields.
const char kBlankHistoryMessage[] =
    "mid=\n"
    "from_id=\n"
    "to_id=\n"
    "body=\n"
    "from_type=\n"
    "send_time=\n"
    "read_time=\n"
    "friend_read=\n";
const char kBlankContactsTopic[] =
    "user_id=\n"
    "mid=\n"
    "from_id=\n"
    "to_id=\n"
    "body=\n"
    "from_type=\n"
    "send_time=\n"
    "read_time=\n"
    "friend_read=\n"
    "unread=\n";
const char kBlankRoundTable[] =
    "tid=\n"
    "name=\n";

// subgroup goes through List because it holds several strings. Fields of type int and long long
// print alike, so widening a counter does not change the text of a blank record.
std::string Describe(const pro::CGroupModel& r)
{
    Lines lines;
    lines("gid", r.gid);
    lines("name", r.name);
    lines("avatar", r.avatar);
    lines("creator_id", r.creator_id);
    lines("creator_name", r.creator_name);
    lines("create_time", r.create_time);
    lines("auth_question", r.auth_question);
    lines("auth_answer", r.auth_answer);
    lines("category", r.category);
    lines("area", r.area);
    lines("cate_name", r.cate_name);
    lines("cate_id", r.cate_id);
    lines("desc", r.desc);
    lines("logo", r.logo);
    lines("icon", r.icon);
    lines.List("subgroup", r.subgroup);
    lines("browse_count", r.browse_count);
    lines("reply_count", r.reply_count);
    lines("members", r.members);
    lines("limits", r.limits);
    lines("gp_type", r.gp_type);
    lines("auth_type", r.auth_type);
    lines("parent_id", r.parent_id);
    lines("grade", r.grade);
    lines("count", r.count);
    lines("is_member", r.is_member);
    lines("unaudited", r.unaudited);
    lines("joinable", r.joinable);
    return lines.str();
}

std::string Describe(const pro::CGroupMemberModel& r)
{
    Lines lines;
    lines("gid", r.gid);
    lines("uid", r.uid);
    lines("user_name", r.user_name);
    lines("ban_expire", r.ban_expire);
    lines("join_time", r.join_time);
    lines("last_post_time", r.last_post_time);
    lines("last_login_time", r.last_login_time);
    lines("last_update_time", r.last_update_time);
    lines("privacy", r.privacy);
    lines("join_from", r.join_from);
    lines("cate_id", r.cate_id);
    lines("alias_name", r.alias_name);
    lines("mobile", r.mobile);
    lines("q_weibo", r.q_weibo);
    lines("q_sex", r.q_sex);
    lines("q_birth", r.q_birth);
    lines("remark", r.remark);
    lines("email", r.email);
    lines("q_website", r.q_website);
    lines("q_hometown", r.q_hometown);
    lines("q_addr", r.q_addr);
    lines("q_corp", r.q_corp);
    lines("q_depart", r.q_depart);
    lines("q_office", r.q_office);
    lines("q_hometown_code", r.q_hometown_code);
    lines("manage_power", r.manage_power);
    lines("user_face", r.user_face);
    lines("sign", r.sign);
    lines("location", r.location);
    lines("gender", r.gender);
    lines("birth", r.birth);
    lines("animal", r.animal);
    lines("zodiac", r.zodiac);
    lines("blood_type", r.blood_type);
    lines("face_m", r.face_m);
    lines("face_l", r.face_l);
    lines("level_desc", r.level_desc);
    lines("cate_name", r.cate_name);
    lines("level", r.level);
    lines("topics", r.topics);
    lines("replies", r.replies);
    lines("digests", r.digests);
    lines("attachments", r.attachments);
    lines("is_banned", r.is_banned);
    lines("is_vip", r.is_vip);
    lines("is_member", r.is_member);
    lines("is_friend", r.is_friend);
    return lines.str();
}

std::string Describe(const pro::CGroupNoticeModel& r)
{
    Lines lines;
    lines("nid", r.nid);
    lines("uid", r.uid);
    lines("gid", r.gid);
    lines("uqd", r.uqd);
    lines("category", r.category);
    lines("subject", r.subject);
    lines("type", r.type);
    return lines.str();
}

std::string Describe(const pro::CGroupManagerModel& r)
{
    Lines lines;
    lines("message", r.message);
    lines("basic", r.basic);
    lines("category", r.category);
    lines("recycle", r.recycle);
    lines("topics", r.topics);
    lines("members", r.members);
    lines("links", r.links);
    lines("myaccess", r.myaccess);
    lines("files", r.files);
    lines("sms", r.sms);
    lines("files_recycle", r.files_recycle);
    lines("task", r.task);
    lines("all", r.all);
    lines("profile", r.profile);
    lines("is_owner", r.is_owner);
    lines("is_manager", r.is_manager);
    return lines.str();
}

// The longest record, so the order is the easiest to break: a line out of step with kBlankTopic
// makes every blank topic compare as filled. No line exists for keys such as views or has_pic,
// which the sample also sends.
std::string Describe(const pro::CTopicModel& r)
{
    Lines lines;
    lines("tid", r.tid);
    lines("gid", r.gid);
    lines("fid", r.fid);
    lines("creator_id", r.creator_id);
    lines("creator_name", r.creator_name);
    lines("user_face", r.user_face);
    lines("title", r.title);
    lines("group_name", r.group_name);
    lines("create_time", r.create_time);
    lines("last_post_time", r.last_post_time);
    lines("replies", r.replies);
    lines("update_time", r.update_time);
    lines("category_id", r.category_id);
    lines("category", r.category);
    lines("pic", r.pic);
    lines("content", r.content);
    lines("content_url", r.content_url);
    lines("attachment_id", r.attachment_id);
    lines("author_uid", r.author_uid);
    lines("author_username", r.author_username);
    lines("author_face", r.author_face);
    lines("retweet_from", r.retweet_from);
    lines("allow_cates", r.allow_cates);
    lines("allow_uids", r.allow_uids);
    lines("anonymous", r.anonymous);
    lines("file_id", r.file_id);
    lines("file_name", r.file_name);
    lines("file_size", r.file_size);
    lines("pickcode", r.pickcode);
    lines("sha1", r.sha1);
    lines.List("pics", r.pics);
    lines("is_digest", r.is_digest);
    lines("is_top", r.is_top);
    lines("is_top_cate", r.is_top_cate);
    lines("has_pri", r.has_pri);
    lines("is_locked", r.is_locked);
    lines("is_attachment", r.is_attachment);
    lines("is_activity", r.is_activity);
    lines("is_retweet", r.is_retweet);
    lines("has_file", r.has_file);
    lines("has_image", r.has_image);
    lines("has_video", r.has_video);
    lines("status", r.status);
    lines("activity", r.activity);
    lines("browse_count", r.browse_count);
    lines("reply_count", r.reply_count);
    lines("highlight", r.highlight);
    lines("post_from", r.post_from);
    lines("supports", r.supports);
    lines("total_reward", r.total_reward);
    lines("fb_balance", r.fb_balance);
    lines("fy_balance", r.fy_balance);
    lines("attachment_count", r.attachment_count);
    lines("order_no", r.order_no);
    lines("attachment_size", r.attachment_size);
    return lines.str();
}

// The comments are described by the overload that follows; it can be used ahead of its definition
// because it is declared before Lines.
std::string Describe(const pro::CTopicRepliesModel& r)
{
    Lines lines;
    lines("id", r.id);
    lines("tid", r.tid);
    lines("gid", r.gid);
    lines("creator_name", r.creator_name);
    lines("creator_id", r.creator_id);
    lines("user_face", r.user_face);
    lines("create_time", r.create_time);
    lines("content", r.content);
    lines("fb_balance", r.fb_balance);
    lines("fy_balance", r.fy_balance);
    lines.Records("comments", r.comments);
    return lines.str();
}

std::string Describe(const pro::CTopicCommentsModel& r)
{
    Lines lines;
    lines("id", r.id);
    lines("creator_name", r.creator_name);
    lines("creator_id", r.creator_id);
    lines("user_face", r.user_face);
    lines("content", r.content);
    lines("create_time", r.create_time);
    return lines.str();
}

std::string Describe(const pro::CFriendModel& r)
{
    Lines lines;
    lines("user_id", r.user_id);
    lines("user_name", r.user_name);
    lines("remark", r.remark);
    lines("group_id", r.group_id);
    lines("group_name", r.group_name);
    lines("mobile", r.mobile);
    lines("email", r.email);
    lines("hometown", r.hometown);
    lines("address", r.address);
    lines("introduce", r.introduce);
    lines("blood_type", r.blood_type);
    lines("animal", r.animal);
    lines("star", r.star);
    lines("birthday", r.birthday);
    lines("last_login", r.last_login);
    lines("face_s", r.face_s);
    lines("face_m", r.face_m);
    lines("face_l", r.face_l);
    lines("location", r.location);
    lines("sign", r.sign);
    lines("user_face", r.user_face);
    lines("location_link", r.location_link);
    lines("location_links", r.location_links);
    lines("location_birth", r.location_birth);
    lines("stime", r.stime);
    lines("age", r.age);
    lines("online", r.online);
    lines("gender", r.gender);
    return lines.str();
}

// A group with one friend writes friends=1 and then each field of that friend, such as
// friends.0.user_id=u, so a difference in a single friend shows up with its index.
std::string Describe(const pro::CFriendGroupModel& r)
{
    Lines lines;
    lines("group_id", r.group_id);
    lines("group_name", r.group_name);
    lines("total", r.total);
    lines.Records("friends", r.friends);
    return lines.str();
}

std::string Describe(const pro::CHistoryMessageModel& r)
{
    Lines lines;
    lines("mid", r.mid);
    lines("from_id", r.from_id);
    lines("to_id", r.to_id);
    lines("body", r.body);
    lines("from_type", r.from_type);
    lines("send_time", r.send_time);
    lines("read_time", r.read_time);
    lines("friend_read", r.friend_read);
    return lines.str();
}

// friend_read and unread are written as text, so a 3 read from the reply appears as the string
// that was stored, with no number formatting here.
std::string Describe(const pro::CContactsTopicsModel& r)
{
    Lines lines;
    lines("user_id", r.user_id);
    lines("mid", r.mid);
    lines("from_id", r.from_id);
    lines("to_id", r.to_id);
    lines("body", r.body);
    lines("from_type", r.from_type);
    lines("send_time", r.send_time);
    lines("read_time", r.read_time);
    lines("friend_read", r.friend_read);
    lines("unread", r.unread);
    return lines.str();
}

std::string Describe(const pro::CRoundTableModel& r)
{
    Lines lines;
    lines("tid", r.tid);
    lines("name", r.name);
    return lines.str();
}
}  // namespace webapitest
