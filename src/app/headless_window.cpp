/*
 * The in-memory window: one PlainControl per design control, owned by controls_, while
 * control_list_ holds the same objects as plain pointers for Controls(). The constructor adds them
 * in design order and keeps the OK and Cancel controls for ok_control and cancel_control.
 */
#include "app/headless_window.h"

#include <optional>

#include "platform/failure.h"

namespace {

// One control of the headless window: what the interface texts read and write of it.
class PlainControl : public WindowControl {
 public:
  PlainControl(std::string type_name, std::string name, std::optional<std::string> caption,
               int help_id)
      : type_name_(std::move(type_name)),
        name_(std::move(name)),
        caption_(std::move(caption)),
        help_id_(help_id) {}

  std::string type_name() const override { return type_name_; }
  std::string name() const override { return name_; }
  // No index and an empty tag, so the language file keys come out as, for example, Caption_Header_
  // and TTT_CommandOK_.
  std::optional<int> index() const override { return std::nullopt; }
  std::string tag() const override { return ""; }

  std::string caption() const override {
    // A control made without a caption throws the property failure on reading and on writing
    // alike.
    if (!caption_) throw property_not_supported("Caption");
    return *caption_;
  }
  void set_caption(const std::string& text) override {
    if (!caption_) throw property_not_supported("Caption");
    caption_ = text;
  }

  std::string tool_tip() const override { return tool_tip_; }
  void set_tool_tip(const std::string& text) override { tool_tip_ = text; }
  int help_id() const override { return help_id_; }

 private:
  std::string type_name_;
  std::string name_;
  std::optional<std::string> caption_;  // none: the control has no caption (a frame)
  std::string tool_tip_;
  int help_id_;
};

}  // namespace

HeadlessWindow::HeadlessWindow() {
  // The shown window's controls in its design order; its picture buttons carry no caption text.
  add_control("COMMANDBUTTON", "CommandQuest", true, "", 0);
  // Help ids 2 and 1 give Cancel and OK their HelpTexts entries; 0 means the control has no help
  // text.
  cancel_ = &add_control("COMMANDBUTTON", "CommandCancel", true, "", 2);
  ok_ = &add_control("COMMANDBUTTON", "CommandOK", true, "", 1);
  add_control("FRAME", "MainFrame", false, "", 0);
  add_control("LABEL", "Header", true, kDesignHeaderCaption, 0);
}

HeadlessWindow::~HeadlessWindow() = default;

WindowControl& HeadlessWindow::add_control(const char* type_name, const char* name,
                                           bool has_caption, const char* caption, int help_id) {
  std::optional<std::string> shown_caption;
  if (has_caption) shown_caption = caption;
  // Heap storage keeps each control at a fixed address while the vectors grow, so the pointers in
  // control_list_, ok_ and cancel_ stay valid.
  controls_.push_back(std::make_unique<PlainControl>(type_name, name, shown_caption, help_id));
  control_list_.push_back(controls_.back().get());
  return *controls_.back();
}
