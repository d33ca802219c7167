/*
 * Maps AT-SPI role numbers and action names onto AX names with fixed tables, and builds a name
 * from the words themselves when a table has no entry. AxRoleForAtspi and AxActionForAtspi both
 * end in AxName, so an unlisted role or action still gets a name of the same form. No state is
 * kept between calls.
 */
#include "desktop/linux/atspi_names.h"

#include <atspi/atspi-constants.h>

namespace orvell::desktop {

// Drops separators and capitalises the ASCII letter after them, leaving other letters as they are:
// "show_menu" gives "AXShowMenu". Runs of separators count as one, and an empty input gives just
// "AX".
std::string AxName(std::string_view words) {
  std::string name = "AX";
  bool start = true;
  for (char c : words) {
    if (c == ' ' || c == '-' || c == '_') {
      start = true;
      continue;
    }
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    name += c;
    start = false;
  }
  return name;
}

std::optional<std::string> AxRoleForAtspi(int role, std::string_view role_name, bool single_line) {
  switch (static_cast<AtspiRole>(role)) {
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_UNKNOWN: return std::nullopt;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return "AXButton";
    default: break;
  }
  switch (static_cast<AtspiRole>(role)) {
    case ATSPI_ROLE_PUSH_BUTTON_MENU: return "AXMenuButton";
    case ATSPI_ROLE_ENTRY: return "AXTextField";
    // The only role that depends on single_line; callers may pass false for the others.
    case ATSPI_ROLE_TEXT: return single_line ? "AXTextField" : "AXTextArea";
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXSecureTextField";
    case ATSPI_ROLE_CHECK_BOX: return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON: return "AXRadioButton";
    case ATSPI_ROLE_COMBO_BOX: return "AXPopUpButton";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM: return "AXMenuItem";
    case ATSPI_ROLE_LINK: return "AXLink";
    case ATSPI_ROLE_SLIDER: return "AXSlider";
    case ATSPI_ROLE_PAGE_TAB: return "AXTab";
    case ATSPI_ROLE_SPIN_BUTTON: return "AXIncrementor";
    case ATSPI_ROLE_COLOR_CHOOSER: return "AXColorWell";
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TREE_ITEM: return "AXCell";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_PARAGRAPH: return "AXStaticText";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG: return "AXWindow";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_SECTION: return "AXGroup";
    case ATSPI_ROLE_PAGE_TAB_LIST: return "AXTabGroup";
    case ATSPI_ROLE_SCROLL_PANE: return "AXScrollArea";
    case ATSPI_ROLE_TOOL_BAR: return "AXToolbar";
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_LIST: return "AXList";
    case ATSPI_ROLE_TREE_TABLE: return "AXOutline";
    case ATSPI_ROLE_DOCUMENT_WEB: return "AXWebArea";
    // A role not listed is named from its own words, for example "tool tip" becomes "AXToolTip".
    default: return AxName(role_name);
  }
}

// Comparison is exact. Several native names can give one result, so a caller that lists actions
// must remove duplicates itself.
std::string AxActionForAtspi(std::string_view action) {
  if (action == "click" || action == "press" || action == "toggle" || action == "jump") {
    return "AXPress";
  }
  if (action == "open") return "AXOpen";
  if (action == "select") return "AXPick";
  // The unspaced "showmenu" needs its own entry, as AxName would give "AXShowmenu".
  if (action == "popup" || action == "show menu" || action == "showmenu" || action == "menu") return "AXShowMenu";
  if (action == "increment") return "AXIncrement";
  if (action == "decrement") return "AXDecrement";
  if (action == "activate" || action == "confirm") return "AXConfirm";
  return AxName(action);
}

}  // namespace orvell::desktop
