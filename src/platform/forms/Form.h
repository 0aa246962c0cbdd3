#pragma once

#include "platform/forms/Handles.h"
#include "platform/forms/Units.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <typeindex>

class QMouseEvent;

namespace forms {

enum class Units { Pixels, Twips };

// Mouse state as the handlers read it: buttons 1 left, 2 right, 4 middle (a sum while
// several are held); shift 1 Shift, 2 Ctrl, 4 Alt.
int buttonState(Qt::MouseButtons buttons);
int shiftState(Qt::KeyboardModifiers modifiers);

// Makes assistive technology see the windows and controls as they are meant (label-buttons
// as push buttons, windows as windows or dialogs with their title, no outlines or lines);
// every window and control calls it when made. Lives with the controls (Painted.cpp).
void installAccessibility();

// The property of a control that Tab reaches although it has no focus policy.
inline constexpr char kTabStop[] = "formsTabStop";

struct FormStyle {
    bool thinBorder = true;      // a thin fixed line instead of no border at all
    bool inTaskbar = false;      // shown in the task bar with its caption and icon
    bool centerOnOwner = false;  // otherwise the centre of the screen
    Units units = Units::Pixels;
    bool dialog = false;  // announced to assistive technology as a dialog
    QString caption;      // the task bar text; the window never draws a title bar
    int width = 0;        // design size in twips
    int height = 0;
};

class Form;

// The top-level widget of a loaded form: hands the background's mouse input and the
// desktop's close request to its form.
class FormWindow : public QWidget {
    Q_OBJECT
public:
    explicit FormWindow(Form* form);
    bool isDialog() const;
    // The order of Tab, round and round; controls that are hidden or disabled are passed by.
    void setTabOrder(const QList<QWidget*>& controls);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    // Tab and Shift+Tab along the focus chain, the label-buttons included (kTabStop).
    bool focusNextPrevChild(bool next) override;

private:
    bool isTabStop(QWidget* w) const;
    Form* m_form;
    QList<QPointer<QWidget>> m_tabOrder;
};

// One window kind. The object lives for the whole run (see form<T>()); its controls exist
// only while it is loaded. Load runs when the form is first shown or touched; Unload asks
// QueryUnload, runs the Unload step and destroys the controls, so the next Load starts
// from the design values. Members that must outlive a close belong in the subclass itself.
class Form : public QObject {
    Q_OBJECT
public:
    explicit Form(FormStyle style);
    ~Form() override;

    bool isLoaded() const { return m_window != nullptr; }
    void Load();  // no-op while loaded
    // Shows without waiting; loads first. An owner is used for centring when the style asks.
    void Show(Form* owner = nullptr);
    // Shows modally and returns when the form unloads; other windows take no input meanwhile.
    void ShowModal(Form* owner = nullptr);
    void Hide();
    // QueryUnload (which may cancel), then Unload, then the controls are destroyed.
    // Returns false when QueryUnload cancelled.
    bool Unload();
    bool isModal() const { return m_modalDepth > 0; }

    // Destroys the controls without any closing step (the program's end).
    void destroyWindow();

    // The top-level widget; touching it loads the form.
    QWidget* window();

    // Position and size in twips (single precision, as the drag arithmetic needs).
    float Left();
    float Top();
    void setLeft(float twips);
    void setTop(float twips);
    float Width();
    float Height();
    void setWidth(float twips);
    void setHeight(float twips);
    void Move(float left, float top);

    Handle hWnd() { return windowHandle(window()); }
    Units units() const { return m_style.units; }
    const FormStyle& style() const { return m_style; }

    // Converts a pixel position on the window into the window's own units.
    float toUnits(float pixels) const {
        return m_style.units == Units::Twips ? pixelsToTwips(pixels) : pixels;
    }

signals:
    void loaded();
    void unloaded();

protected:
    // Builds the controls at their design values into the fresh window.
    virtual void createControls(QWidget* window) = 0;
    virtual void Form_Load() {}
    virtual void Form_QueryUnload(bool& cancel) { Q_UNUSED(cancel); }
    virtual void Form_Unload() {}
    // The window background (and shapes and lines, which take no mouse input).
    virtual void Form_MouseDown(int button, int shift, float x, float y);
    virtual void Form_MouseMove(int button, int shift, float x, float y);
    virtual void Form_MouseUp(int button, int shift, float x, float y);
    virtual void Form_Click() {}
    virtual void Form_DblClick() {}
    // Escape anywhere in the window: what the window's close control does.
    virtual void Form_Escape() {}

private:
    friend class FormWindow;
    void placeAtStart(Form* owner);

    FormStyle m_style;
    QPointer<FormWindow> m_window;
    bool m_positioned = false;
    int m_modalDepth = 0;
};

// The controls of one opening of a window: made anew by each Load (make() in
// createControls) and gone when the window unloads, however it goes, so no pointer to a
// control outlives it.
template <class Controls>
class ControlSet {
public:
    // A member of the form it serves, so it lives exactly as long as the connection.
    explicit ControlSet(Form& form) : m_form(form) {
        QObject::connect(&form, &Form::unloaded, &form, [this] { m_controls.reset(); });
    }
    ControlSet(const ControlSet&) = delete;
    ControlSet& operator=(const ControlSet&) = delete;

    Controls& make() {
        m_controls = std::make_unique<Controls>();
        return *m_controls;
    }
    // Loads the window first, as touching any of its controls does.
    Controls& loaded() {
        m_form.Load();
        return *m_controls;
    }
    explicit operator bool() const { return m_controls != nullptr; }
    Controls& operator*() const { return *m_controls; }
    Controls* operator->() const { return m_controls.get(); }

private:
    Form& m_form;
    std::unique_ptr<Controls> m_controls;
};

// The registry: one object per window kind, created when first named.
class FormRegistry {
public:
    static Form* find(std::type_index kind);
    static void add(std::type_index kind, std::unique_ptr<Form> form);
    // Destroys every window without its closing steps; the objects stay.
    static void destroyAllWindows();
    // Deletes every form object: at the program's end, before the application object goes,
    // and in tests, which start each case from new objects.
    static void reset();
};

template <class T>
T& form() {
    Form* f = FormRegistry::find(std::type_index(typeid(T)));
    if (!f) {
        auto made = std::make_unique<T>();
        f = made.get();
        FormRegistry::add(std::type_index(typeid(T)), std::move(made));
    }
    return static_cast<T&>(*f);
}

inline void destroyAllWindows() {
    FormRegistry::destroyAllWindows();
}

}  // namespace forms
