#include "platform/forms/Form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>

#include <map>

namespace forms {

int buttonState(Qt::MouseButtons b) {
    return (b & Qt::LeftButton ? 1 : 0) | (b & Qt::RightButton ? 2 : 0) |
           (b & Qt::MiddleButton ? 4 : 0);
}

int shiftState(Qt::KeyboardModifiers m) {
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) |
           (m & Qt::AltModifier ? 4 : 0);
}

// ---- FormWindow ----

FormWindow::FormWindow(Form* form) : QWidget(nullptr), m_form(form) {
    Qt::WindowFlags flags = Qt::FramelessWindowHint;
    flags |= form->style().inTaskbar ? Qt::Window : Qt::Tool;
    setWindowFlags(flags);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMouseTracking(true);  // moves without a button reach the handlers too
    setAutoFillBackground(true);
    setWindowTitle(form->style().caption);
    installAccessibility();
    // A window shortcut: it reaches the window from any of its controls, but not from a
    // message box or an open drop-down list, which take their own Escape.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { m_form->Form_Escape(); });
}

void FormWindow::setTabOrder(const QList<QWidget*>& controls) {
    m_tabOrder.clear();
    for (QWidget* w : controls) m_tabOrder.append(w);
}

bool FormWindow::isTabStop(QWidget* w) const {
    const bool stop = (w->focusPolicy() & Qt::TabFocus) || w->property(kTabStop).toBool();
    return w != this && stop && !w->focusProxy() && w->window() == this && w->isVisible() &&
           w->isEnabled();
}

bool FormWindow::focusNextPrevChild(bool next) {
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    QWidget* from = focusWidget();
    if (!m_tabOrder.isEmpty()) {
        const qsizetype n = m_tabOrder.size();
        qsizetype at = m_tabOrder.indexOf(from);
        if (at < 0)
            at = next ? n - 1 : 0;  // from outside the order: its first or last
        for (qsizetype step = 1; step <= n; ++step) {
            QWidget* w = m_tabOrder.at(((at + (next ? step : -step)) % n + n) % n);
            if (w && isTabStop(w)) {
                w->setFocus(reason);
                return true;
            }
        }
        return false;
    }
    // Without an order of its own the window follows the creation order.
    if (!from)
        from = this;
    QWidget* w = from;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (isTabStop(w)) {
            w->setFocus(reason);
            return true;
        }
    } while (w != from);
    return false;
}

bool FormWindow::isDialog() const {
    return m_form->style().dialog;
}

void FormWindow::mousePressEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    m_form->Form_MouseDown(buttonState(e->button()), shiftState(e->modifiers()),
                           m_form->toUnits(float(p.x())), m_form->toUnits(float(p.y())));
}

void FormWindow::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    m_form->Form_MouseMove(buttonState(e->buttons()), shiftState(e->modifiers()),
                           m_form->toUnits(float(p.x())), m_form->toUnits(float(p.y())));
}

void FormWindow::mouseReleaseEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    QPointer<FormWindow> alive(this);
    m_form->Form_MouseUp(buttonState(e->button()), shiftState(e->modifiers()),
                         m_form->toUnits(float(p.x())), m_form->toUnits(float(p.y())));
    if (alive && rect().contains(p.toPoint()))
        m_form->Form_Click();
}

void FormWindow::mouseDoubleClickEvent(QMouseEvent*) {
    m_form->Form_DblClick();
}

void FormWindow::closeEvent(QCloseEvent* e) {
    // The desktop asks to close: the form decides through its own unload steps.
    e->ignore();
    m_form->Unload();
}

void FormWindow::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    if (!m_form->style().thinBorder)
        return;
    QPainter p(this);
    p.setPen(QColor(0, 0, 0));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- Form ----

Form::Form(FormStyle style) : m_style(std::move(style)) {}

Form::~Form() {
    delete m_window.data();
}

void Form::Load() {
    if (m_window)
        return;
    m_window = new FormWindow(this);
    m_positioned = false;
    m_window->resize(twipsToPixels(m_style.width), twipsToPixels(m_style.height));
    createControls(m_window);
    Form_Load();
    emit loaded();
}

QWidget* Form::window() {
    Load();
    return m_window;
}

void Form::placeAtStart(Form* owner) {
    if (m_positioned)
        return;
    m_positioned = true;
    QRect area;
    if (m_style.centerOnOwner && owner && owner->isLoaded())
        area = owner->window()->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    if (area.isValid())
        m_window->move(area.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
}

void Form::Show(Form* owner) {
    Load();
    if (!m_window)
        return;  // Load unloaded it again
    placeAtStart(owner);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void Form::ShowModal(Form* owner) {
    Load();
    if (!m_window)
        return;
    if (m_window->windowModality() != Qt::ApplicationModal) {
        const bool wasVisible = m_window->isVisible();
        if (wasVisible)
            m_window->hide();
        m_window->setWindowModality(Qt::ApplicationModal);
    }
    Show(owner);
    QEventLoop loop;
    connect(this, &Form::unloaded, &loop, &QEventLoop::quit);
    ++m_modalDepth;
    loop.exec();
    --m_modalDepth;
    // The keyboard goes back to the window that opened the dialog.
    if (owner && owner->isLoaded() && owner->window()->isVisible())
        owner->window()->activateWindow();
}

void Form::Hide() {
    if (m_window)
        m_window->hide();
}

bool Form::Unload() {
    if (!m_window)
        return true;
    bool cancel = false;
    Form_QueryUnload(cancel);
    if (cancel)
        return false;
    if (!m_window)
        return true;  // a handler unloaded it meanwhile
    Form_Unload();
    destroyWindow();
    return true;
}

void Form::destroyWindow() {
    if (!m_window)
        return;
    FormWindow* w = m_window;
    m_window = nullptr;
    w->hide();
    // A handler of one of its controls may still be running.
    w->deleteLater();
    emit unloaded();
}

float Form::Left() {
    return pixelsToTwips(float(window()->x()));
}
float Form::Top() {
    return pixelsToTwips(float(window()->y()));
}
float Form::Width() {
    return pixelsToTwips(float(window()->width()));
}
float Form::Height() {
    return pixelsToTwips(float(window()->height()));
}

void Form::setLeft(float twips) {
    window()->move(twipsToPixels(twips), window()->y());
}
void Form::setTop(float twips) {
    window()->move(window()->x(), twipsToPixels(twips));
}
void Form::setWidth(float twips) {
    window()->resize(twipsToPixels(twips), window()->height());
}
void Form::setHeight(float twips) {
    window()->resize(window()->width(), twipsToPixels(twips));
}
void Form::Move(float left, float top) {
    window()->move(twipsToPixels(left), twipsToPixels(top));
}

void Form::Form_MouseDown(int, int, float, float) {}
void Form::Form_MouseMove(int, int, float, float) {}
void Form::Form_MouseUp(int, int, float, float) {}

// ---- FormRegistry ----

namespace {
// Never destroyed by the static teardown, which may run while the application object still
// lives (exit() from the toolkit when the display or the session manager goes away) or
// after it is gone: the program ends its forms itself (FormRegistry::reset()) while the
// toolkit is whole, and after an exit() nothing of them is touched any more.
std::map<std::type_index, std::unique_ptr<Form>>& registry() {
    static auto* const r = new std::map<std::type_index, std::unique_ptr<Form>>;
    return *r;
}
}  // namespace

Form* FormRegistry::find(std::type_index kind) {
    auto it = registry().find(kind);
    return it == registry().end() ? nullptr : it->second.get();
}

void FormRegistry::add(std::type_index kind, std::unique_ptr<Form> form) {
    registry()[kind] = std::move(form);
}

void FormRegistry::destroyAllWindows() {
    for (auto& [kind, f] : registry()) f->destroyWindow();
}

void FormRegistry::reset() {
    destroyAllWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    registry().clear();
}

}  // namespace forms
