/*
 * Starts the quota at zero bytes with empty texts.
 */
#include "pro/model/SpaceModel.h"

namespace pro {

CSpaceModel::CSpaceModel() : m_nTotalSize(0), m_nUsedSize(0), m_nRemainSize(0) {}

// Assigning a fresh object also resets fields added later.
void CSpaceModel::Clear() { *this = CSpaceModel(); }

}  // namespace pro
