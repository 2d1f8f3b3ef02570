#pragma once

namespace qm {
} // namespace qm
