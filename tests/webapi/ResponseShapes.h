#pragma once

// The response classes of the catalogue as the fixture table and the
// hostile sweep see them, one list per family. A family adds its list here
// and to AllShapes.

#include <string>
#include <vector>

#include "WebApiHarness.h"

namespace webapitest {

// Items that carry every key of a file record and of a folder record, with
// distinct values ("type" 1 and 0).
extern const char kFileItem[];
extern const char kFolderItem[];

const std::vector<ResponseShape>& AccountShapes();
const std::vector<ResponseShape>& NoteBookShapes();
const std::vector<ResponseShape>& NetdiskShapes();
const std::vector<ResponseShape>& SmsShareShapes();
// ResponseShapesSocial.cpp
const std::vector<ResponseShape>& CirclesShapes();
const std::vector<ResponseShape>& FriendManagerShapes();
const std::vector<ResponseShape>& MessageCenterShapes();
const std::vector<ResponseShape>& ChatShapes();
const std::vector<ResponseShape>& RoundTableShapes();

// The response classes of every family.
std::vector<const ResponseShape*> AllShapes();
// A response class of the catalogue by its class name (fails the test when
// there is none).
const ResponseShape* ShapeOf(const std::string& name);

}  // namespace webapitest
