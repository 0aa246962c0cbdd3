#pragma once

#include <QAnyStringView>
#include <QColor>
#include <QIcon>
#include <QString>

class QWidget;

namespace forms {
class Label;
class Image;
class Shape;
class Line;
class Frame;
class TextBox;
class ListBox;
class ComboBox;
}  // namespace forms

// The one look of every visible window.
namespace look {

QColor windowColor();     // &H00DC8764&
QColor outlineColor();    // white: outlines, title rule, captions
QColor buttonColor();     // &H00C0C0C0&
QColor buttonHotColor();  // &H00E0E0E0&
QColor fieldColor();      // white

QIcon crossPicture();  // close, discard
QIcon tickPicture();   // accept, save and close

void applyWindowLook(QWidget* window);

inline constexpr Qt::Alignment kRightAligned = Qt::AlignRight | Qt::AlignVCenter;

// How a text field shows its text.
enum class Field { Left, Right, Lines };

// Each piece is made in one call with all that belongs to it: its object name (by which tests
// and tools find it; empty for the pieces that nothing looks up), its place and size in twips
// relative to its container, and its text, tooltip and limits.
forms::Label* caption(QWidget* parent, QAnyStringView name, const QString& text, int left, int top,
                      int width = 0, int height = 255, Qt::Alignment alignment = {});
forms::Label* title(QWidget* parent, QAnyStringView name, const QString& text, int left = 120,
                    int top = 120, int width = 2295, int height = 375, int pointSize = 12);
forms::Label* labelButton(QWidget* parent, QAnyStringView name, const QString& caption, int left,
                          int top, int width, int height, const QString& tooltip = {});
forms::Image* pictureButton(QWidget* parent, QAnyStringView name, const QIcon& picture, int left,
                            int top, const QString& tooltip);
// A picture stretched to its place.
forms::Image* picture(QWidget* parent, QAnyStringView name, const QIcon& picture, int left, int top,
                      int width, int height);
forms::Shape* outline(QWidget* parent, QAnyStringView name, int left, int top, int width,
                      int height);
// The outline around a whole window in the default line colour; the window's Load places it.
forms::Shape* border(QWidget* window, QAnyStringView name);
forms::Line* titleRule(QWidget* parent, QAnyStringView name, int x1, int x2, int y = 360);
forms::Frame* page(QWidget* parent, QAnyStringView name, int left, int top, int width, int height);
forms::TextBox* textField(QWidget* parent, QAnyStringView name, int left, int top, int width,
                          int height, int maxLength, Field kind = Field::Left,
                          const QString& tooltip = {}, const QString& text = {});
// A sorted list; with check boxes for lists of tasks.
forms::ListBox* list(QWidget* parent, QAnyStringView name, int left, int top, int width, int height,
                     bool checkBoxes = false);
// A sorted drop-down list to choose from.
forms::ComboBox* dropDown(QWidget* parent, QAnyStringView name, int left, int top, int width,
                          int height, const QString& tooltip = {});

}  // namespace look
