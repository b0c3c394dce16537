// A small hand-made directory tree for lookup and current-directory tests.
//
//   root (groups 2 -> 40, nine slots, so its last slot lies in group 40)
//     1 a      directory, group 10, QL date kQlEpoch + 500
//         1 a_b    directory, group 13, QL date kQlEpoch + 77
//             1 a_b_c  file, group 25, QL date 0
//         2 a_x    file, group 23
//         3 a_dup  file, group 24, length 80
//     2 (blank slot)
//     3 x      file, group 20, length 100, QL date kQlEpoch + 1000
//     4 abc    empty file
//     5 a_dup  file, group 21, length 70 (a second entry of that name)
//     6 p_q    directory, group 11 (there is no directory p)
//         1 p_q_r  empty file
//     7 w      directory, group 12
//         1 w_x_y  file, group 22
//     8 zz     empty file
// Groups of 512 bytes, 128 groups; every other group is free.
#pragma once

#include <string>

#include "support/image_bytes.h"

namespace vaultix::test {

void save_sample_tree(const std::string& path);

}  // namespace vaultix::test
