// What a screen reader sees of a program under test: its accessible tree
// read over AT-SPI from outside the program, as Orca would read it. The
// program runs on a session bus of its own with the AT-SPI bus launcher
// (ZemStart::accessibility); this reader asks that session bus for the
// accessibility bus, finds the program among the registry's applications
// and walks its windows' nodes with QtDBus.
//
// Threads: the test's thread only. It needs a QCoreApplication (Read makes
// one for its call when there is none).
#ifndef UI_E2E_AT_SPI_TREE_H_
#define UI_E2E_AT_SPI_TREE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zem_test {

// AT-SPI state bits (AtspiStateType) the tests look at.
enum AtSpiState : int {
  kAtSpiEditable = 7,
  kAtSpiFocused = 12,
  kAtSpiShowing = 25,
  kAtSpiVisible = 30,
};

struct AtSpiNode {
  std::string role;  // the role's name: "text", "list item", "page tab", ...
  std::string name;
  uint64_t states = 0;         // bit n = AtSpiState n
  std::string text;            // the Text interface's whole text, if it has one
  bool out_of_sight = false;   // an ancestor is not showing
  std::string where;           // the roles and names from the window down
  bool Has(AtSpiState state) const { return (states >> state) & 1; }
};

// Reads the nodes of every showing window of the application named
// |application| (its AT-SPI name: the program's name) on the session bus
// at |session_address|. Waits up to |timeout| for the application to
// register with AT-SPI. Empty with |error| set when it cannot.
std::vector<AtSpiNode> ReadAtSpiTree(const std::string& session_address,
                                     const std::string& application,
                                     std::chrono::milliseconds timeout, std::string* error);

}  // namespace zem_test

#endif  // UI_E2E_AT_SPI_TREE_H_
