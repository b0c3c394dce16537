// What format and init show while they work.
#pragma once

#include "image/format.h"

namespace vaultix {

// The figures a person watches on standard output while the groups are
// cleared: "Formatting ....", a percentage every twentieth, " Done".
class ShownProgress : public FormatProgress {
 public:
  void filling() override;
  void filled_percent(unsigned percent) override;
  void filled() override;
};

}  // namespace vaultix
