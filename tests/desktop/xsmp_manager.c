/* A small X session manager of the desktop tests' own (XSMP over ICE, libSM): it listens
 * on a local socket only, writes the SESSION_MANAGER value into a file, takes commands on
 * its standard input and writes what its clients answer to its standard output, one line
 * each. Every client is registered; an interaction request is granted at once.
 *
 *   velmarindo-xsmp-manager <address file>
 *
 * Commands, one a line:
 *   save <local|global|both> <none|errors|any> <0|1>
 *                                   SaveYourself of that type and interaction style, with
 *                                   shutdown or not (a logout is "both ... 1")
 *   die                             Die
 *   cancel                          ShutdownCancelled
 *   complete                        SaveComplete
 * Lines written: registered, interact-request <errors|normal>, interact-granted,
 * interact-done <0|1> (cancel shutdown), save-yourself-done <0|1> (success), closed, lost.
 * End of input ends it. */
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_CLIENTS 16

/* Added by new_client() once a connection has set up the session protocol, and used by command()
   to reach the clients. The ICE connection is kept as well because forget() looks entries up by
   it. */
struct client {
    IceConn ice;
    SmsConn sms;
};

static struct client clients[MAX_CLIENTS];
static int client_count;
/* Every accepted connection, also those that have not yet set up the session protocol. */
static IceConn connections[MAX_CLIENTS];
static int connection_count;

/* Flushed line by line, since the test reads these answers through a pipe while the manager keeps
   running. */
static void say(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

/* Removes a connection from both tables by moving the last entry into the gap, so the order is not
   kept. Stepping i back makes the loop look at the moved entry too. A connection that never became
   a client is found in the second table only. */
static void forget(IceConn ice) {
    for (int i = 0; i < client_count; ++i)
        if (clients[i].ice == ice)
            clients[i--] = clients[--client_count];
    for (int i = 0; i < connection_count; ++i)
        if (connections[i] == ice)
            connections[i--] = connections[--connection_count];
}

static Status register_client(SmsConn sms, SmPointer data, char* previous_id) {
    (void)data;
    /* A client that comes back with an earlier ID keeps it, whatever it is; a new client passes
       NULL and gets a generated one. */
    char* id = previous_id ? previous_id : SmsGenerateClientID(sms);
    if (!id)
        return 0;
    SmsRegisterClientReply(sms, id);
    free(id); /* the library's previous_id is the callback's to free, too */
    say("registered");
    return 1;
}

static void interact_request(SmsConn sms, SmPointer data, int dialog_type) {
    (void)data;
    /* The two lines bracket the grant, and nothing is queued: clients that ask at the same time
       may all interact at once. */
    say(dialog_type == SmDialogError ? "interact-request errors" : "interact-request normal");
    SmsInteract(sms);
    say("interact-granted");
}

static void interact_done(SmsConn sms, SmPointer data, Bool cancel_shutdown) {
    (void)sms;
    (void)data;
    say(cancel_shutdown ? "interact-done 1" : "interact-done 0");
}

/* Only reported. A save starts solely from a save command on standard input, so the test decides
   when one happens. */
static void save_yourself_request(SmsConn sms, SmPointer data, int save_type, Bool shutdown,
                                  int interact_style, Bool fast, Bool global) {
    (void)sms;
    (void)data;
    (void)save_type;
    (void)shutdown;
    (void)interact_style;
    (void)fast;
    (void)global;
    say("save-yourself-request");
}

/* Phase 2 is allowed right away, without waiting until the other clients have finished their first
   phase. */
static void phase2_request(SmsConn sms, SmPointer data) {
    (void)data;
    SmsSaveYourselfPhase2(sms);
}

/* Nothing follows from this by itself; the test reads the line and then sends complete, cancel or
   die. */
static void save_yourself_done(SmsConn sms, SmPointer data, Bool success) {
    (void)sms;
    (void)data;
    say(success ? "save-yourself-done 1" : "save-yourself-done 0");
}

static void close_connection(SmsConn sms, SmPointer data, int count, char** reasons) {
    (void)data;
    /* The ICE connection has to be fetched before SmsCleanUp frees the session connection it is
       read from. */
    IceConn ice = SmsGetIceConnection(sms);
    SmFreeReasons(count, reasons);
    SmsCleanUp(sms);
    /* Without negotiation the connection is closed at once instead of first asking the peer. This
       runs inside IceProcessMessages, called from the main loop, which therefore must not use the
       connection again after such a return. */
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    forget(ice);
    say("closed");
}

/* The library hands over both the properties and the array, so they are freed here. Nothing is
   stored, which is why get_properties() always answers with an empty list. */
static void set_properties(SmsConn sms, SmPointer data, int count, SmProp** props) {
    (void)sms;
    (void)data;
    for (int i = 0; i < count; ++i) SmFreeProperty(props[i]);
    free(props);
}

static void delete_properties(SmsConn sms, SmPointer data, int count, char** names) {
    (void)sms;
    (void)data;
    for (int i = 0; i < count; ++i) free(names[i]);
    free(names);
}

static void get_properties(SmsConn sms, SmPointer data) {
    (void)data;
    SmsReturnProperties(sms, 0, NULL);
}

/* libSM calls this when a connection sets up the session protocol. Returning 0 refuses the client
   with the given reason, which is allocated because the library frees it. */
static Status new_client(SmsConn sms, SmPointer data, unsigned long* mask, SmsCallbacks* cb,
                         char** failure) {
    (void)data;
    if (client_count == MAX_CLIENTS) {
        *failure = strdup("too many clients");
        return 0;
    }
    clients[client_count].ice = SmsGetIceConnection(sms);
    clients[client_count].sms = sms;
    ++client_count;
    /* Clearing the structure also leaves each client_data NULL, so the handlers ignore their data
       argument. A callback takes effect only if its bit is in the mask below; a new handler needs
       both. */
    memset(cb, 0, sizeof *cb);
    cb->register_client.callback = register_client;
    cb->interact_request.callback = interact_request;
    cb->interact_done.callback = interact_done;
    cb->save_yourself_request.callback = save_yourself_request;
    cb->save_yourself_phase2_request.callback = phase2_request;
    cb->save_yourself_done.callback = save_yourself_done;
    cb->close_connection.callback = close_connection;
    cb->set_properties.callback = set_properties;
    cb->delete_properties.callback = delete_properties;
    cb->get_properties.callback = get_properties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    return 1;
}

/* Only this machine's processes come here: the address handed out is the local socket. */
static Bool any_host(char* host) {
    (void)host;
    return True;
}

/* Replaces the default handler, which would end the process. Because this one returns, a broken
   connection shows up as IceProcessMessagesIOError and the main loop can drop that client alone. */
static void io_error(IceConn ice) {
    (void)ice;
}

/* Sends the command to every client in the table; with no clients, or with an unknown word,
   nothing is sent. */
static void command(const char* line) {
    char type[16] = "";
    char style[16] = "";
    int shutdown = 0;
    for (int i = 0; i < client_count; ++i) {
        SmsConn sms = clients[i].sms;
        /* The width of 15 leaves room for the terminator in the 16-byte arrays. "save both any 1"
           gives SmSaveBoth, SmInteractStyleAny and shutdown; a type or style not recognised counts
           as local or none. */
        if (sscanf(line, "save %15s %15s %d", type, style, &shutdown) == 3) {
            int save = strcmp(type, "both") == 0     ? SmSaveBoth
                       : strcmp(type, "global") == 0 ? SmSaveGlobal
                                                     : SmSaveLocal;
            int interact = strcmp(style, "any") == 0      ? SmInteractStyleAny
                           : strcmp(style, "errors") == 0 ? SmInteractStyleErrors
                                                          : SmInteractStyleNone;
            SmsSaveYourself(sms, save, shutdown ? True : False, interact, False);
        } else if (strcmp(line, "die") == 0) {
            SmsDie(sms);
        } else if (strcmp(line, "cancel") == 0) {
            SmsShutdownCancelled(sms);
        } else if (strcmp(line, "complete") == 0) {
            SmsSaveComplete(sms);
        }
        /* Pushes out what is still buffered, as the main loop goes back to waiting in poll. */
        IceFlush(clients[i].ice);
    }
}

int main(int argc, char** argv) {
    char error[256] = "";
    if (argc != 2) {
        fprintf(stderr, "usage: %s <address file>\n", argv[0]);
        return 2;
    }
    /* Set before any connection exists, so that no early I/O error reaches the default handler. */
    IceSetIOErrorHandler(io_error);
    if (!SmsInitialize("velmarindo-tests", "1", new_client, NULL, any_host, sizeof error, error)) {
        fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = NULL;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    int local = -1;
    for (int i = 0; i < count; ++i) {
        IceSetHostBasedAuthProc(listeners[i], any_host);
        char* id = IceGetListenConnectionString(listeners[i]);
        /* The library may listen on several transports. The first local one is kept, and only that
           one is polled and accepted from later. */
        if (local < 0 && strncmp(id, "local/", 6) == 0)
            local = i;
        free(id);
    }
    if (local < 0) {
        fprintf(stderr, "no local transport\n");
        return 1;
    }
    char* address = IceGetListenConnectionString(listeners[local]);
    char temporary[4096];
    /* Written under another name and then renamed, so a test waiting for the address file never
       reads it half written. */
    snprintf(temporary, sizeof temporary, "%s.new", argv[1]);
    FILE* out = fopen(temporary, "w");
    if (!out || fprintf(out, "%s\n", address) < 0 || fclose(out) != 0 ||
        rename(temporary, argv[1]) != 0) {
        perror(argv[1]);
        return 1;
    }
    free(address);

    char line[256];
    size_t used = 0;
    for (;;) {
        /* Slot 0 is standard input, slot 1 the listener, and the connections follow from slot 2.
           The set is rebuilt on each pass because connections come and go. */
        struct pollfd fds[1 + 1 + MAX_CLIENTS];
        int n = 0;
        fds[n++] = (struct pollfd){.fd = 0, .events = POLLIN};
        fds[n++] =
            (struct pollfd){.fd = IceGetListenConnectionNumber(listeners[local]), .events = POLLIN};
        for (int i = 0; i < connection_count; ++i)
            fds[n++] = (struct pollfd){.fd = IceConnectionNumber(connections[i]), .events = POLLIN};
        if (poll(fds, (nfds_t)n, -1) < 0)
            continue;
        if (fds[0].revents) {
            /* One byte is held back, so at most 255 are buffered. End of input or a read error
               leaves the loop and ends the program. */
            ssize_t got = read(0, line + used, sizeof line - 1 - used);
            if (got <= 0)
                break;
            used += (size_t)got;
            char* end;
            /* A read may bring several commands or part of one. With "die\ncan" buffered, used is
               7: "die" is run, used drops to 3 and "can" moves to the front to wait for its rest. */
            while ((end = memchr(line, '\n', used))) {
                *end = '\0';
                command(line);
                used -= (size_t)(end + 1 - line);
                memmove(line, end + 1, used);
            }
            /* A full buffer without a newline is discarded; otherwise the next read would ask for
               0 bytes, return 0 and look like the end of input. */
            if (used == sizeof line - 1)
                used = 0;
        }
        if (fds[1].revents & POLLIN) {
            IceAcceptStatus status;
            IceConn ice = IceAcceptConnection(listeners[local], &status);
            if (ice) {
                IceConnectStatus s;
                /* The ICE handshake is finished here before anything else is served. If the peer
                   vanishes meanwhile, s is still pending and the connection is closed below. */
                while ((s = IceConnectionStatus(ice)) == IceConnectPending)
                    if (IceProcessMessages(ice, NULL, NULL) == IceProcessMessagesIOError)
                        break;
                if (s != IceConnectAccepted || connection_count == MAX_CLIENTS) {
                    IceSetShutdownNegotiation(ice, False);
                    IceCloseConnection(ice);
                } else {
                    connections[connection_count++] = ice;
                }
            }
        }
        for (int k = 2; k < n; ++k) {
            if (!fds[k].revents)
                continue;
            IceConn ice = NULL;
            /* Looked up by descriptor, not by position, because an earlier turn of this loop may
               have removed a connection and moved another into its place. A connection accepted
               just above has no slot in fds until the next pass. */
            for (int i = 0; i < connection_count; ++i)
                if (IceConnectionNumber(connections[i]) == fds[k].fd)
                    ice = connections[i];
            if (!ice)
                continue;
            if (IceProcessMessages(ice, NULL, NULL) == IceProcessMessagesIOError) {
                /* Taken out of the tables first, while the pointer is still valid to compare;
                   closing may free the connection. */
                forget(ice);
                IceSetShutdownNegotiation(ice, False);
                IceCloseConnection(ice);
                say("lost");
            }
        }
    }
    return 0;
}
