#include "window/MainWindow.h"

#include "HostConfig.h"
#include "base/AppInfo.h"
#include "logging/HostLog.h"
#include "native/SaveDialog.h"
#include "resources/EmbeddedResources.h"
#include "server/BridgeDispatch.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <string>

namespace halvern::host {

namespace {

struct WindowState {
    app::Application* application = nullptr;
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::chrono::steady_clock::time_point started;
    std::atomic<bool> firstCallAnswered = false;
    std::uint64_t eventSubscription = 0;
};

// Runs fn on the GTK thread. Replies and events are produced on the core
// thread; WebKit may only be touched from the thread that owns the window.
template <typename F>
void onGtkThread(F fn)
{
    auto* heap = new F(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<F*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<F*>(data); });
}

void serveAppScheme(WebKitURISchemeRequest* request, gpointer)
{
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto resource = resources::serve(path ? path : "/", [](std::string_view missing, std::string_view next) {
        logging::logDebug("host", fmt::format("asset {} not found, trying {}", missing, next));
    });
    // The bytes own the decompressed body; WebKit releases them when the
    // response has been read.
    auto* body = new std::string(std::move(resource.body));
    auto size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size,
        [](gpointer owner) { delete static_cast<std::string*>(owner); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    // WebKit takes the bare MIME type here; with parameters attached it no
    // longer recognises text/css, and nosniff then refuses the style sheet.
    std::string contentType(resource.contentType.substr(0, resource.contentType.find(';')));
    webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
    webkit_uri_scheme_response_set_status(response, resource.path.empty() ? 404 : 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string policy(kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Once headers are given, WebKit reads the type from them too.
    soup_message_headers_append(headers, "Content-Type", std::string(resource.contentType).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The bridge: the page posts {"name", "args"} as JSON text and receives the
// envelope as JSON text. Messages are read and called on the core thread by
// the dispatch browser mode uses too; replies come back here.
gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    std::string text;
    if (jsc_value_is_string(value)) {
        char* chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
    }
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);

    auto& application = *state->application;
    application.loop().post([state, reply, context, text = std::move(text)]() mutable {
        auto& loop = state->application->loop();
        loop.spawn<BridgeAnswer>(dispatchBridgeMessage(*state->application, std::move(text)),
            [state, reply, context](std::exception_ptr error, std::optional<BridgeAnswer> answer) {
                std::string envelope = error || !answer
                    ? commands::toEnvelopeText(Error::failed("the command ended unexpectedly"))
                    : std::move(answer->envelope);
                onGtkThread([state, reply, context, envelope = std::move(envelope)] {
                    JSCValue* answer = jsc_value_new_string(context, envelope.c_str());
                    webkit_script_message_reply_return_value(reply, answer);
                    g_object_unref(answer);
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(context);
                    if (!state->firstCallAnswered.exchange(true)) {
                        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - state->started);
                        logging::logInfo("host", fmt::format("first bridge call answered {} ms after launch", elapsed.count()));
                        if (state->options.exitAfterFirstCall)
                            g_timeout_add(1500, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
                    }
                });
            });
    });
    return TRUE;
}

// Only the embedded UI is ever shown in the window: links to anything else
// open in the user's browser instead of inside the application.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    std::string origin = std::string(kAppOrigin) + "/";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (target.starts_with(origin) || target == "about:blank"))
        return FALSE;
    if (target.starts_with("https://") || target.starts_with("mailto:"))
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// One save dialog, from its showing to its answer.
struct SaveDialogJob {
    GtkFileChooserNative* dialog = nullptr;
    native::SaveDialogs::Answer answer;
};

void onSaveDialogResponse(GtkNativeDialog* dialog, gint response, gpointer data)
{
    auto* job = static_cast<SaveDialogJob*>(data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(file);
            g_free(file);
        }
    }
    job->answer(std::move(chosen));
    g_object_unref(job->dialog);
    delete job;
}

// The native save dialog over the window, on the GTK thread: it proposes
// the file name, offers the one filter and asks before overwriting.
void showSaveDialog(WindowState* state, native::SaveDialogRequest request, native::SaveDialogs::Answer answer)
{
    if (!state->window) {
        answer(std::nullopt);
        return;
    }
    auto* job = new SaveDialogJob;
    job->answer = std::move(answer);
    job->dialog = gtk_file_chooser_native_new(request.title.c_str(), GTK_WINDOW(state->window),
        GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(job->dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.suggestedName.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filterName.c_str());
    std::string pattern = "*." + request.extension;
    gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(job->dialog), TRUE);
    g_signal_connect(job->dialog, "response", G_CALLBACK(onSaveDialogResponse), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(job->dialog));
}

} // namespace

int runMainWindow(app::Application& application, const WindowOptions& options)
{
    auto state = std::make_unique<WindowState>();
    state->application = &application;
    state->options = options;
    state->started = options.launched;

    if (!gtk_init_check(nullptr, nullptr)) {
        logging::logError("host", "no display is available for the window");
        return 1;
    }

    WebKitWebContext* context = webkit_web_context_get_default();
    // One page from memory, never navigated away from: the caches meant for
    // browsing (back-forward pages, decoded resources of other sites) would
    // only hold memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serveAppScheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "halvern", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::halvern", G_CALLBACK(onScriptMessage), state.get());

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    state->view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(state->view);
    bool devtools = std::getenv("HALVERN_DEVTOOLS") != nullptr;
    webkit_settings_set_enable_developer_extras(settings, devtools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, devtools);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // The screens are forms, tables and text: painted without compositing
    // they need none of the web process's compositing buffers, which on a
    // machine without a usable GPU are kept in main memory (tens of MiB).
    // HALVERN_GPU_COMPOSITING=1 brings compositing back.
    if (std::getenv("HALVERN_GPU_COMPOSITING") == nullptr)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        static_cast<WindowState*>(data)->view = nullptr;
    }), state.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    state->window = window;
    std::string title(app::kProductName);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
    GdkGeometry hints {};
    hints.min_width = kWindowMinWidth;
    hints.min_height = kWindowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        static_cast<WindowState*>(data)->window = nullptr;
        gtk_main_quit();
    }), state.get());

    // Observable states and host log records reach the page as events.
    state->eventSubscription = application.events().subscribe([raw = state.get()](std::string_view name, const Json& payload) {
        std::string script = fmt::format("window.__halvernEmit && window.__halvernEmit({}, {});", dumpJson(Json(std::string(name))),
            dumpJson(payload));
        onGtkThread([raw, script = std::move(script)] {
            if (raw->view)
                webkit_web_view_evaluate_javascript(raw->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    });

    // Native save dialogs for the core's exports, shown over this window.
    auto& dialogs = application.service<native::SaveDialogs>();
    dialogs.install([raw = state.get()](native::SaveDialogRequest request, native::SaveDialogs::Answer answer) {
        onGtkThread([raw, request = std::move(request), answer = std::move(answer)]() mutable {
            showSaveDialog(raw, std::move(request), std::move(answer));
        });
    });

    std::string start = std::string(kAppOrigin) + "/index.html";
    webkit_web_view_load_uri(state->view, start.c_str());
    gtk_widget_show_all(window);
    gtk_main();

    dialogs.install({});
    application.events().unsubscribe(state->eventSubscription);
    // Let pending idle callbacks that reference the state run out before it goes.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    return 0;
}

void quitMainWindow()
{
    g_idle_add([](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

} // namespace halvern::host
