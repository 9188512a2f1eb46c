/*
 * Plays the source side of an X drag and drop against another client's window and reports the
 * outcome as text. XdndDropFile opens its own display connection and lets one Drag run the
 * exchange in strict order: find the target, get a server time, own the selection, then send
 * enter, position and drop. After position and drop it waits for the target's reply. The file's
 * URI does not travel in those messages: the target requests it through the selection, and Await
 * serves such requests while it waits. An empty string means that every step succeeded.
 */
#include "XdndDrop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <poll.h>

namespace mavora::test {

std::string FileUri(const std::string& path)
{
    std::string uri = "file://";
    // The unsigned type keeps bytes above 0x7F positive, so each gives exactly two hex digits: a
    // space becomes %20, and a UTF-8 é (C3 A9) becomes %C3%A9. The four-character buffer holds the
    // percent sign, two digits and the terminator.
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '/') {
            uri += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kNewestVersion = 5;

// An X error (a window that went away) is remembered, never fatal.
int g_lastError = 0;
// Xlib's default handler ends the process on a protocol error; returning from this one lets the
// drag go on and report the code at its end.
int RememberError(Display*, XErrorEvent* e)
{
    g_lastError = e->error_code;
    return 0;
}

std::string Hex(unsigned long window)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

// One drag: a source window of ours owning the drag selection, and the
// messages exchanged with one target.
class Drag {
public:
    Drag(Display* display, int timeoutMs)
        : m_display(display)
        , m_timeoutMs(timeoutMs)
    {
        m_root = DefaultRootWindow(display);
        m_aware = Intern("XdndAware");
        m_enter = Intern("XdndEnter");
        m_position = Intern("XdndPosition");
        m_status = Intern("XdndStatus");
        m_leave = Intern("XdndLeave");
        m_drop = Intern("XdndDrop");
        m_finished = Intern("XdndFinished");
        m_selection = Intern("XdndSelection");
        m_copy = Intern("XdndActionCopy");
        m_uriList = Intern("text/uri-list");
        m_targets = Intern("TARGETS");
        // Never mapped: it only owns the selection and receives the answers.
        m_source = XCreateSimpleWindow(display, m_root, -10, -10, 1, 1, 0, 0, 0);
        // Without this mask the server would send no PropertyNotify for the source window, and Run
        // could not get its time stamp.
        XSelectInput(display, m_source, PropertyChangeMask);
    }
    ~Drag() { XDestroyWindow(m_display, m_source); }

    std::string Run(int x, int y, Window window, const std::string& path)
    {
        // Each entry of a text/uri-list ends in CR LF, even a single one.
        m_data = FileUri(path) + "\r\n";
        m_target = window != None ? window : TargetUnder(x, y);
        if (m_target == None)
            return "no window under " + std::to_string(x) + "," + std::to_string(y) + " takes drops (XdndAware)";
        // Both sides speak the lower of the two versions: a target announcing 4 gets 4, one
        // announcing 7 gets 5. A window without the property counts as 0 and is turned away below.
        const long version = std::min(kNewestVersion, AwareVersion(m_target));
        if (version < 3)
            return "window " + Hex(m_target) + " does not take drops (XdndAware " + std::to_string(version) + ")";

        // The server's time now stands for the button press that began the drag.
        XChangeProperty(m_display, m_source, Intern("_MAVORA_DRAG_TIME"), XA_ATOM, 32, PropModeAppend, nullptr, 0);
        // Appending zero items leaves the property's content alone but still raises
        // PropertyNotify, whose time field carries the server's clock. That time is then used for
        // the selection, the position and the drop.
        if (!Await([&](const XEvent& e) {
                if (e.type != PropertyNotify || e.xproperty.window != m_source)
                    return false;
                m_time = e.xproperty.time;
                return true;
            }))
            return "no time stamp from the X server";
        XSetSelectionOwner(m_display, m_selection, m_source, m_time);
        // XSetSelectionOwner returns no verdict, so ownership is read back before the target is
        // told of a drag.
        if (XGetSelectionOwner(m_display, m_selection) != m_source)
            return "could not own XdndSelection";
        XWarpPointer(m_display, None, m_root, 0, 0, 0, 0, x, y);

        // The version sits in the top byte, so 5 gives 0x05000000. The low bit stays 0 because the
        // types fit in the message's three slots, here one type and two None.
        Send(m_enter, version << 24, long(m_uriList), None, None);
        // Root coordinates share one value, x in the high 16 bits and y in the low: (300, 200)
        // becomes 0x012C00C8.
        Send(m_position, 0, (long(x) << 16) | (y & 0xFFFF), long(m_time), long(m_copy));
        bool accepted = false;
        if (!Await([&](const XEvent& e) {
                if (!IsFromTarget(e, m_status))
                    return false;
                // Bit 0 of the status says whether the target would take a drop at this position.
                accepted = (e.xclient.data.l[1] & 1) != 0;
                return true;
            }))
            return Leave("no XdndStatus from window " + Hex(m_target));
        if (!accepted)
            return Leave("window " + Hex(m_target) + " does not accept text/uri-list at " + std::to_string(x) + ","
                + std::to_string(y));

        // From here on failures return without XdndLeave, since the drop has already ended the
        // hovering phase that a leave would cancel.
        Send(m_drop, 0, long(m_time), 0, 0);
        bool finished = false;
        if (!Await([&](const XEvent& e) {
                if (!IsFromTarget(e, m_finished))
                    return false;
                // The success bit exists from version 5 on; for older targets the arrival of
                // XdndFinished is all there is to go by.
                finished = version < 5 || (e.xclient.data.l[1] & 1) != 0;
                return true;
            }))
            return "no XdndFinished from window " + Hex(m_target)
                + (m_handedOver ? " (it had the file)" : " (it never asked for the file)");
        // Only a request for the URI list sets m_handedOver; a target that merely asked for
        // TARGETS still fails here.
        if (!m_handedOver)
            return "window " + Hex(m_target) + " finished without asking for the file";
        if (!finished)
            return "window " + Hex(m_target) + " finished without taking the drop";
        if (g_lastError != 0)
            return "X error " + std::to_string(g_lastError) + " during the drop";
        return "";
    }

private:
    Atom Intern(const char* name) { return XInternAtom(m_display, name, False); }

    // The version in the window's XdndAware, 0 for none.
    long AwareVersion(Window w)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long version = 0;
        // Xlib hands out format 32 items as longs, even where a long has 64 bits, hence the cast.
        // A property of another type, format or length leaves the version at 0.
        if (XGetWindowProperty(m_display, w, m_aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data)
                == Success
            && type == XA_ATOM && format == 32 && count == 1)
            version = reinterpret_cast<long*>(data)[0];
        if (data)
            XFree(data);
        return version;
    }

    // From the root down through the windows under (x, y), the first that
    // takes drops: the top level (or, under a window manager, the client
    // inside its frame).
    Window TargetUnder(int x, int y)
    {
        Window parent = m_root, child = None;
        int cx = 0, cy = 0;
        // Each call gives the child of parent that contains the point, so the walk goes one level
        // deeper per turn and ends with None when there is no further child.
        while (XTranslateCoordinates(m_display, m_root, parent, x, y, &cx, &cy, &child) && child != None) {
            if (AwareVersion(child) > 0)
                return child;
            parent = child;
        }
        return None;
    }

    void Send(Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.display = m_display;
        e.xclient.window = m_target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        // Every message names the source window first, which tells the target where to send its
        // answers.
        e.xclient.data.l[0] = long(m_source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(m_display, m_target, False, NoEventMask, &e);
        XFlush(m_display);
    }

    // Tells the target that the drag is over before passing the problem on; used once XdndEnter
    // has been sent.
    std::string Leave(const std::string& problem)
    {
        Send(m_leave, 0, 0, 0, 0);
        return problem;
    }

    // Matching the sender as well keeps another window's message of the same type from being taken
    // for the target's answer.
    bool IsFromTarget(const XEvent& e, Atom type) const
    {
        return e.type == ClientMessage && e.xclient.window == m_source && e.xclient.message_type == type
            && Window(e.xclient.data.l[0]) == m_target;
    }

    // The target asks for the dragged data: the file's URI, or the list of
    // what we offer; anything else, or a request older than the drag, is
    // refused (property None), as a selection owner does.
    void Answer(const XSelectionRequestEvent& r)
    {
        XEvent n {};
        n.xselection.type = SelectionNotify;
        n.xselection.display = m_display;
        n.xselection.requestor = r.requestor;
        n.xselection.selection = r.selection;
        n.xselection.target = r.target;
        n.xselection.time = r.time;
        n.xselection.property = None;
        // Older requestors may leave the property as None; by convention the target atom then
        // names it.
        const Atom property = r.property != None ? r.property : r.target;
        const bool current = r.time == CurrentTime || r.time >= m_time;
        if (r.selection == m_selection && r.owner == m_source && current) {
            if (r.target == m_uriList) {
                XChangeProperty(m_display, r.requestor, property, m_uriList, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(m_data.data()), int(m_data.size()));
                n.xselection.property = property;
                m_handedOver = true;
            } else if (r.target == m_targets) {
                // Format 32 data is passed as long-sized items, which Atom is, and the length 2
                // counts items, not bytes.
                const Atom offered[] = { m_targets, m_uriList };
                XChangeProperty(m_display, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 2);
                n.xselection.property = property;
            }
        }
        // Refusals are sent as well, so the requestor is not left waiting for a reply.
        XSendEvent(m_display, r.requestor, False, NoEventMask, &n);
        XFlush(m_display);
    }

    // Handles events until `done` takes one, answering requests for the data
    // meanwhile; false when the time-out passed first.
    bool Await(const std::function<bool(const XEvent&)>& done)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
        for (;;) {
            // The queue is emptied before polling because Xlib may already have read events from
            // the socket, and poll would not report those. Events that done rejects are dropped.
            while (XPending(m_display) > 0) {
                XEvent e;
                XNextEvent(m_display, &e);
                if (e.type == SelectionRequest)
                    Answer(e.xselectionrequest);
                else if (done(e))
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p { ConnectionNumber(m_display), POLLIN, 0 };
            // The result is not needed: each turn looks at the queue and the deadline again, after
            // 100 ms at the latest.
            poll(&p, 1, int(std::min<long long>(left, 100)));
        }
    }

    Display* m_display;
    int m_timeoutMs;
    Window m_root = None, m_source = None, m_target = None;
    Atom m_aware, m_enter, m_position, m_status, m_leave, m_drop, m_finished, m_selection, m_copy, m_uriList, m_targets;
    Time m_time = CurrentTime;
    std::string m_data;
    bool m_handedOver = false;
};

} // namespace

std::string XdndDropFile(
    const std::string& display, int x, int y, const std::string& path, unsigned long window, int timeoutMs)
{
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr)
        return "cannot open display " + display;
    // The error handler and this variable belong to the whole process, so one drag at a time can
    // use them.
    g_lastError = 0;
    XErrorHandler previous = XSetErrorHandler(RememberError);
    std::string problem;
    {
        // The inner scope destroys the source window while the display is open and RememberError
        // is installed. The XSync after it brings in outstanding errors before the previous
        // handler returns.
        Drag drag(d, timeoutMs);
        problem = drag.Run(x, y, window, path);
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return problem;
}

} // namespace mavora::test
