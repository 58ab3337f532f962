// The long tips of the help buttons: a tip control fed with the settings
// window's relayed input, showing a word-wrapped tip below the pointer after
// the initial delay, for as long as the pointer stays on its tool.
#pragma once

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/system_codes.h"
#include "ui/dialog_controls.h"

namespace veltora {
class CVeltoraDlg;
}

namespace veltora::qt {

class SettingsWindow;

// The tip itself: a frameless top-most window in the tooltip colours that
// never takes activation.
class TipWindow : public QWidget {
  Q_OBJECT
 public:
  TipWindow();
  // Lays the text out word-wrapped to maxWidth pixels (0: no limit).
  void SetText(const QString& text, int maxWidth);
  const QString& Text() const { return m_text; }

 signals:
  // A press of a button other than the left one on the tip.
  void otherButtonPressed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString m_text;
  QRect m_textRect;
};

class QtTipControl : public QObject, public veltora::ITipControl {
  Q_OBJECT
 public:
  // Asks for a tool's text: true with text set, false for none.
  using NeedText = std::function<bool(int controlId, const char16_t*& text)>;

  // Without a NeedText the texts come from the dialog attached to the owner
  // (CVeltoraDlg::OnNeedTipText).
  explicit QtTipControl(SettingsWindow* owner, NeedText needText = {});
  ~QtTipControl() override;

  // ITipControl
  bool Create() override;
  void SetMaxWidth(int pixels) override { m_maxWidth = pixels; }
  bool AddTool(int controlId) override;
  void SetDisplayTime(std::uint32_t ms) override { m_displayTime = ms; }
  void SetInitialDelay(std::uint32_t ms) override { m_initialDelay = ms; }
  void SetActive(bool active) override;
  void RelayEvent(const veltora::WindowMessage& message) override;

  // What is shown, for the program's own checks.
  bool IsTipShown() const;
  QString ShownText() const;
  TipWindow* Tip() const { return m_tip; }
  int CurrentTool() const { return m_current; }
  std::uint32_t InitialDelay() const { return m_initialDelay; }
  std::uint32_t DisplayTime() const { return m_displayTime; }
  int MaxWidth() const { return m_maxWidth; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Tool {
    int id;
    QPointer<QWidget> widget;
    QRect rect;  // in the owner's client coordinates, taken when added
  };
  int ToolAt(QPoint ownerPoint) const;
  void StartTool(int toolId);
  void Reset();  // hides the tip and forgets the current tool
  void DelayExpired();
  void ShowTip(const QString& text);
  void CheckDisplayTime();

  QPointer<SettingsWindow> m_owner;
  NeedText m_needText;
  QPointer<TipWindow> m_tip;
  std::vector<Tool> m_tools;
  int m_maxWidth = 0;
  std::uint32_t m_displayTime = 5000;
  std::uint32_t m_initialDelay = 500;
  bool m_active = true;
  int m_current = -1;  // tool id, -1 for none
  QPoint m_lastPoint;  // the pointer in owner coordinates
  QTimer m_delayTimer;
  QTimer m_displayTimer;
};

}  // namespace veltora::qt

using veltora::qt::QtTipControl;
