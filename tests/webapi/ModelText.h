#pragma once

// Every field of a record as "name=value" lines in declaration order, so a
// test compares a whole record with one expected text and a failure shows
// the field that differs.

#include <initializer_list>
#include <string>
#include <utility>

#include "pro/model/FileModel.h"
#include "pro/model/FolderModel.h"
#include "pro/model/NoteBookModel.h"
#include "pro/model/ObjectModel.h"
#include "pro/model/ShareFileModel.h"

namespace webapitest {

std::string Describe(const pro::CObjectModel& record);  // the base fields only
std::string Describe(const pro::CFileModel& record);    // base, then file fields
std::string Describe(const pro::CFolderModel& record);  // base, then folder fields
std::string Describe(const pro::CShareFileModel& record);
std::string Describe(const pro::CNoteBookModel& record);
std::string Describe(const pro::CNoteBookDetailModel& record);
std::string Describe(const pro::CNoteBookCategoryModel& record);
std::string Describe(const pro::CNoteBookSearchModel& record);

// Construction values of each record, in the layout of Describe: every
// text empty, every number 0, every flag false, `kind` 0.
extern const char kBlankObject[];
extern const char kBlankFile[];
extern const char kBlankFolder[];
extern const char kBlankShareFile[];
extern const char kBlankNote[];
extern const char kBlankNoteDetail[];
extern const char kBlankNoteCategory[];
extern const char kBlankNoteSearch[];

// `text` (a Describe layout) with the named fields set to new values; a
// name that is not a field of the text fails the test.
std::string Set(const std::string& text, std::initializer_list<std::pair<const char*, std::string>> values);

}  // namespace webapitest
