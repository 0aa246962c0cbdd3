#pragma once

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

// Pieces placed in twips relative to their container.
forms::Label* caption(QWidget* parent, const QString& text, int left, int top, int width = 0,
                      int height = 255);
forms::Label* title(QWidget* parent, const QString& text, int left = 120, int top = 120,
                    int width = 2295, int height = 375, int pointSize = 12);
forms::Label* labelButton(QWidget* parent, const QString& caption, int left, int top, int width,
                          int height, const QString& tooltip = {});
forms::Image* pictureButton(QWidget* parent, const QIcon& picture, int left, int top,
                            const QString& tooltip);
forms::Shape* outline(QWidget* parent, int left, int top, int width, int height);
forms::Line* titleRule(QWidget* parent, int x1, int x2, int y = 360);
forms::Frame* page(QWidget* parent, int left, int top, int width, int height);
forms::TextBox* textField(QWidget* parent, int left, int top, int width, int height, int maxLength,
                          const QString& tooltip = {}, bool multiLine = false);

}  // namespace look
