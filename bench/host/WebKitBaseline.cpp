// The bare toolkit Halvern's launch and memory are measured against: one GTK
// window of the same size with one WebKit view that loads a tiny page from a
// custom URI scheme, and a script message handler with reply that answers the
// page's one message. It prints "first script message answered" on standard
// output when the answer is sent, as Halvern's host prints its first answered
// bridge call, and stays open until it is stopped (bench/host/launch.sh).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>baseline</title></head>
<body><p id="out">starting</p>
<script>
window.webkit.messageHandlers.bench.postMessage(JSON.stringify({name: 'hello', args: {}}))
  .then(function (answer) { document.getElementById('out').textContent = answer; });
</script></body></html>)";

void servePage(WebKitURISchemeRequest* request, gpointer)
{
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
    g_object_unref(stream);
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    JSCContext* context = jsc_value_get_context(value);
    JSCValue* answer = jsc_value_new_string(context, "{\"ok\":true,\"result\":{}}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    static bool first = true;
    if (first) {
        first = false;
        std::printf("first script message answered\n");
        std::fflush(stdout);
    }
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", servePage, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(onMessage), nullptr);

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://page/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
