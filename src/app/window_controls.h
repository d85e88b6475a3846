// A control of the main window as the interface texts and the context help see it: its kind,
// name, place in a group of like-named controls, tag, caption, tool tip and help id. Free of the
// toolkit, so that the texts can be worked on any list of controls (the window's own, or one
// built for a test).
#pragma once

#include <optional>
#include <string>
#include <vector>

class WindowControl {
 public:
  virtual ~WindowControl() = default;

  // The toolkit's type name, upper case: "LABEL", "COMMANDBUTTON", "CHECKBOX", "FRAME" ...
  virtual std::string type_name() const = 0;
  virtual std::string name() const = 0;
  // The index within a group of like-named controls; none for a control outside a group.
  virtual std::optional<int> index() const = 0;
  virtual std::string tag() const = 0;
  // Caption and tool tip throw a Failure (errnum::kPropertyNotSupported) for a control without
  // them.
  virtual std::string caption() const = 0;
  virtual void set_caption(const std::string& text) = 0;
  virtual std::string tool_tip() const = 0;
  virtual void set_tool_tip(const std::string& text) = 0;
  // Links the control to an entry of HelpTexts; 0 for none.
  virtual int help_id() const = 0;
};

// The controls in the window's own order. The window owns them.
using ControlList = std::vector<WindowControl*>;
