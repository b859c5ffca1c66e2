#pragma once

// The response classes of the catalogue as the fixture table and the
// hostile sweep see them, one list per family. A family adds its list here
// and to AllSpecs.

#include <string>
#include <vector>

#include "WebApiHarness.h"

namespace webapitest {

// Items that carry every key of a file record and of a folder record, with
// distinct values ("type" 1 and 0).
extern const char kFileItem[];
extern const char kFolderItem[];

const std::vector<ResponseSpec>& AccountSpecs();
const std::vector<ResponseSpec>& NoteBookSpecs();
const std::vector<ResponseSpec>& NetdiskSpecs();
const std::vector<ResponseSpec>& SmsShareSpecs();
// ResponseSpecsSocial.cpp
const std::vector<ResponseSpec>& CirclesSpecs();
const std::vector<ResponseSpec>& FriendManagerSpecs();
const std::vector<ResponseSpec>& MessageCenterSpecs();
const std::vector<ResponseSpec>& ChatSpecs();
const std::vector<ResponseSpec>& RoundTableSpecs();

// Every spec of every family.
std::vector<const ResponseSpec*> AllSpecs();
// The spec of a response class by its name (fails the test when unknown).
const ResponseSpec* Spec(const std::string& name);

}  // namespace webapitest
