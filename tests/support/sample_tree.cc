/*
 * Writes one fixed directory tree to an image at the path it is given. Each file or directory body
 * goes into a chain of groups picked by hand, and the slot naming it states the same first group
 * and length again, so the two have to be changed together.
 */
#include "support/sample_tree.h"

#include "support/image_builder.h"

namespace vaultix::test {

void save_sample_tree(const std::string& path) {
  ImageBuilder b(512, 128);
  b.put_chain({13}, dir_file({{.name = "a_b_c", .length = 90, .first_group = 25, .ql_date = 0}}));
  b.put_chain({25}, pattern(90, 25));
  // Three slots make 64 * (1 + 3) = 256 bytes, the length the root's slot for a has to state; the
  // one slot of a_b makes 64 * 2 = 128.
  b.put_chain({10}, dir_file({{.name = "a_b", .length = 128, .type = kDir, .first_group = 13, .ql_date = kQlEpoch + 77},
                              {.name = "a_x", .length = 65, .first_group = 23},
                              {.name = "a_dup", .length = 80, .first_group = 24}}));
  b.put_chain({23}, pattern(65, 23));
  b.put_chain({24}, pattern(80, 24));
  b.put_chain({20}, pattern(100, 20));
  b.put_chain({21}, pattern(70, 21));
  b.put_chain({11}, dir_file({{.name = "p_q_r"}}));
  b.put_chain({12}, dir_file({{.name = "w_x_y", .length = 66, .first_group = 22}}));
  b.put_chain({22}, pattern(66, 22));
  b.set_root({2, 40}, dir_file({{.name = "a",
                                 .length = 256,
                                 .type = kDir,
                                 .first_group = 10,
                                 .ql_date = kQlEpoch + 500},
                                blank_slot(),
                                {.name = "x", .length = 100, .first_group = 20, .ql_date = kQlEpoch + 1000},
                                {.name = "abc"},
                                {.name = "a_dup", .length = 70, .first_group = 21},
                                {.name = "p_q", .length = 128, .type = kDir, .first_group = 11},
                                {.name = "w", .length = 128, .type = kDir, .first_group = 12},
                                {.name = "zz"}}));
  b.save(path);
}

}  // namespace vaultix::test
