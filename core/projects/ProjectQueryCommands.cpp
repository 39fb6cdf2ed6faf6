/*
 * Registers five project commands on the module context: the register list, one project's
 * overview, the archive as a base64 download, the archive saved through a native dialog, and
 * address geocoding. Each handler first checks the caller's permission through require, then hands
 * off to ProjectQueries, the ProjectSafe functions or the Geocoder. Those helpers are given to the
 * context with keep and captured by reference, so the handlers rely on the context holding them
 * while the commands stay registered. The Type values built first describe each command's
 * arguments and results.
 */
#include "projects/ProjectQueryCommands.h"

#include "commands/CommandRegistry.h"
#include "base/EventLoop.h"
#include "http/HttpClient.h"
#include "identity/IdentityTypes.h"
#include "identity/AuthState.h"
#include "module/Module.h"
#include "native/SaveDialog.h"
#include "permissions/Permissions.h"
#include "projects/Geocoder.h"
#include "projects/ProjectQueries.h"
#include "projects/ProjectSafe.h"
#include "workspace/RecordWriter.h"
#include "workspace/WorkspaceTypes.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>

namespace halvern::projects {

using commands::CommandSpec;
using commands::Type;
using commands::optional;
using commands::required;

namespace {

// Used as the length limit of the geocode command's address argument type.
constexpr std::size_t kMaxAddress = 500;

// Reads the permissions from the auth state on every call, so a command checks what the caller
// holds when it runs, not when it was installed; a missing permission is the error that ends the
// handler through HALVERN_CO_TRY.
Result<void> require(const identity::AuthState& auth, permissions::Permission permission)
{
    return permissions::assertPermission(auth.get().permissions, permission);
}

} // namespace

void installQueryCommands(module::ModuleContext& context)
{
    auto& auth = context.need<identity::AuthState>();
    // keep takes ownership of the new object and returns a reference, and the lambdas below
    // capture these references rather than copies.
    auto& queries = context.keep(std::make_unique<ProjectQueries>(context.need<workspace::RecordWriter>()));
    auto& geocoder = context.keep(std::make_unique<Geocoder>(context.need<http::HttpClient>()));
    auto& writer = context.need<workspace::RecordWriter>();
    auto& dialogs = context.need<native::SaveDialogs>();
    auto& loop = context.loop();
    const auto& t = workspace::workspaceTypes();
    auto& commands = context.commands();

    // A row's region is one of these eight codes or null, through orNull, when none can be told.
    auto region = Type::literal({"QLD", "NSW", "VIC", "SA", "WA", "TAS", "ACT", "NT"}).named("AuRegion");
    auto filter = Type::object({optional("search", Type::text(RegisterFilter::kMaxSearch),
                                    "Part of the name, number, client name or address (letter case ignored)."),
                                   optional("status", t.text, "Only projects of this status."),
                                   optional("showArchived", Type::boolean(), "Archived projects too (flag or status).")})
                      .named("ProjectRegisterFilter");
    auto row = Type::object({required("project", t.project),
                                required("region", region.orNull(), "The state field, else what the address names.")})
                   .named("ProjectRegisterRow");
    auto statusCount = Type::object({required("status", t.text), required("count", Type::integer())}).named("ProjectStatusCount");
    auto statistics = Type::object({required("matching", Type::integer(), "Projects matching the filters, every page."),
                                       required("live", Type::integer(), "Projects neither archived nor deleted."),
                                       required("archived", Type::integer()),
                                       required("byStatus", Type::array(statusCount), "Live projects per status.")})
                          .named("ProjectRegisterStatistics");
    auto page = Type::object({required("items", Type::array(row)), required("nextCursor", t.nullableText),
                                 required("statistics", statistics.orNull(), "On the first page only.")})
                    .named("ProjectRegisterPage");
    auto overview = Type::object({required("project", t.project), required("region", region.orNull()),
                                     required("records", Type::array(t.typeCount), "Live records per kind, largest first."),
                                     required("recordTotal", Type::integer())})
                        .named("ProjectOverview");
    auto hit = Type::object({required("latitude", Type::number()), required("longitude", Type::number()),
                                required("displayName", t.text)})
                   .named("GeocodeHit");

    commands.add(CommandSpec {"projects.list", Type::object({optional("filter", filter), optional("page", t.pageRequest)}), page,
                     commands::Callers::Both,
                     "The project register: projects this device may show, most recently changed first, a page at a time."},
        [&queries, &auth](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(require(auth, permissions::Permission::CAN_VIEW));
            // An absent filter or page key reaches fromJson as a JSON null rather than being
            // skipped, so fromJson alone decides what a missing value means; a malformed one ends
            // the command with its error.
            auto chosen = HALVERN_CO_TRY(RegisterFilter::fromJson(args.contains("filter") ? args["filter"] : Json(nullptr)));
            auto request = HALVERN_CO_TRY(database::PageRequest::fromJson(args.contains("page") ? args["page"] : Json(nullptr)));
            co_return HALVERN_CO_TRY(queries.list(chosen, request)).toJson();
        });
    commands.add(CommandSpec {"projects.get", Type::object({required("projectId", t.text)}), overview.orNull(),
                     commands::Callers::Both, "One project with its records counted per kind; null when it is not shown here."},
        [&queries, &auth](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(require(auth, permissions::Permission::CAN_VIEW));
            auto found = HALVERN_CO_TRY(queries.get(args["projectId"].get<std::string>()));
            // An empty optional from queries.get becomes a JSON null, as the overview.orNull
            // result type allows.
            co_return found ? found->toJson() : Json(nullptr);
        });
    // The base64 limit is twice the raw limit because base64 turns every 3 bytes into 4: a full 64
    // MiB archive encodes to about 85.3 MiB, under the 128 MiB the type allows.
    commands.add(CommandSpec {"projects.exportArchive", Type::object({required("projectId", t.text)}),
                     Type::object({required("fileName", t.text, "The project number (else its id) + .hvpk"),
                         required("base64", Type::text(kMaxArchiveBytes * 2), "The archive's bytes."),
                         required("size", Type::integer())})
                         .named("ProjectArchiveDownload"),
                     commands::Callers::Page, "The project's Project Safe archive, for a download in browser mode."},
        [&writer, &auth](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(require(auth, permissions::Permission::CAN_EXPORT));
            auto archive = HALVERN_CO_TRY(exportProjectArchive(writer, args["projectId"].get<std::string>()));
            // Here the reply itself delivers the file, so the export is audited once the archive
            // is built and just before it is returned.
            auditExport(writer, archive);
            co_return Json {{"fileName", archive.fileName}, {"base64", identity::base64Encode(archive.bytes)},
                {"size", archive.bytes.size()}};
        });
    commands.add(CommandSpec {"projects.saveArchive", Type::object({required("projectId", t.text)}),
                     Type::object({required("saved", Type::boolean(), "False when the dialog was cancelled."),
                         required("path", t.nullableText)}),
                     commands::Callers::Page,
                     "Inside the window: the native save dialog, then the project's archive written where the person chose."},
        [&writer, &auth, &dialogs, &loop](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(require(auth, permissions::Permission::CAN_EXPORT));
            // Without the desktop window the command fails before any archive is built.
            if (!dialogs.available())
                co_return Error::failed("Saving through a dialog needs the desktop window; in the browser the archive is downloaded.");
            // The archive is built before the dialog opens, so a project that cannot be exported
            // fails without showing a dialog.
            auto archive = HALVERN_CO_TRY(exportProjectArchive(writer, args["projectId"].get<std::string>()));
            auto chosen = co_await dialogs.choose({"Export Project Safe archive", archive.fileName, "Halvern archive", "hvpk"});
            // A cancelled dialog returns saved false with a null path and writes no audit entry.
            if (!chosen)
                co_return Json {{"saved", false}, {"path", nullptr}};
            auto target = *chosen;
            // The archive lives in this frame until the write has finished on the worker.
            auto written = co_await loop.blocking([target, &archive] { return native::writeWholeFile(target, archive.bytes); });
            // A failed write returns its error unchanged and skips the audit, so only a file that
            // reached disk is recorded.
            if (!written)
                co_return written.error();
            auditExport(writer, archive);
            co_return Json {{"saved", true}, {"path", target.string()}};
        });
    commands.add(CommandSpec {"projects.geocode", Type::object({required("address", Type::text(kMaxAddress))}), hit.orNull(),
                     commands::Callers::Page,
                     "The site coordinates of an address from the public geocoder; null when it finds none or cannot be reached."},
        [&geocoder, &auth](const Json& args) -> Task<Result<Json>> {
            // Only the project form asks, and only someone who may edit projects sends an address out.
            HALVERN_CO_TRY(require(auth, permissions::Permission::CAN_EDIT));
            // The geocoder's answer is not treated as an error; any empty result becomes a JSON
            // null.
            auto found = co_await geocoder.geocode(args["address"].get<std::string>());
            if (!found)
                co_return Json(nullptr);
            co_return Json {{"latitude", found->lat}, {"longitude", found->lon}, {"displayName", found->displayName}};
        });
}

} // namespace halvern::projects
