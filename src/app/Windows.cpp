#include "app/Windows.h"

#include "platform/forms/Form.h"

// Each window is wired as soon as its library is in the build (see CMakeLists.txt).
#if VM_HAVE_CONTACTS_WINDOW
#include "contacts/window/frmContacts.h"
#endif
#if VM_HAVE_TODO
#include "todo/frmTodo.h"
#endif
#if VM_HAVE_SETTINGS
#include "settings/frmOptions.h"
#endif

namespace app {

bool showContactsWindow() {
#if VM_HAVE_CONTACTS_WINDOW
    forms::form<frmContacts>().Show();
    return true;
#else
    return false;
#endif
}

bool unloadContactsWindow() {
#if VM_HAVE_CONTACTS_WINDOW
    forms::form<frmContacts>().Unload();
    return true;
#else
    return false;
#endif
}

bool showTodoWindow() {
#if VM_HAVE_TODO
    forms::form<frmTodo>().Show();
    return true;
#else
    return false;
#endif
}

bool showOptionsWindow() {
#if VM_HAVE_SETTINGS
    forms::form<frmOptions>().Show();
    return true;
#else
    return false;
#endif
}

}  // namespace app
