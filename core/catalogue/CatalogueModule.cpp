/*
 * Builds the catalogue area's module definition. Its install step declares the catalogue's shape
 * as command-schema types and registers one command, `catalogue.get`. Each `.named(...)` type
 * becomes an entry in the manifest's types map, which the page's types are generated from. The
 * handler answers with the catalogue's cached JSON, so the declared result shape has to follow
 * what `Catalogue::toJson` produces. A mismatch is reported only while a result-mismatch hook is
 * set.
 */
#include "catalogue/CatalogueModule.h"

#include "catalogue/Catalogue.h"
#include "commands/CommandRegistry.h"

namespace halvern::catalogue {

module::Definition module()
{
    module::Definition definition;
    definition.area = "catalogue";
    // The types are built inside the install step, and `catalogue.get` is registered each time it
    // runs. A second install on the same registry throws std::logic_error, because the registry
    // refuses a repeated name.
    definition.install = [](module::ModuleContext& context) {
        using commands::Type;
        using commands::optional;
        using commands::required;
        const Type text = Type::text();
        const Type texts = Type::array(text);
        // A field whose `type` is not one of these ten strings fails the result check. The Literal
        // check also refuses a non-string value.
        const Type fieldKind = Type::literal({"text", "textarea", "date", "number", "select", "tags", "file",
                                                 "checkbox", "costcode", "project"})
                                   .named("FieldKind", "The form control of a catalogue field.");
        // Object types check only the fields they declare. Keys an entry carries beyond these
        // (such as `optionsList`) pass unchecked and do not appear in the generated types.
        const Type field = Type::object({required("key", text, "The key in data (name, title: the record's name)."),
                                            required("label", text), required("type", fieldKind),
                                            optional("options", texts, "A select's values, in order."),
                                            optional("required", Type::boolean(), "The label carries the required mark.")})
                               .named("FieldDef", "One form field of a catalogue entry.");
        const Type column = Type::object({required("key", text), required("label", text)})
                                .named("ColumnDef", "One list column: a data key, or name, status, version, updatedAt.");
        // `set` is a record of any values, so every JSON value under it passes. With bounds
        // ignored on results, its size is not checked either.
        const Type action = Type::object({required("action", text, "The verb, audited as entity.<type>.<action>."),
                                             required("label", text), required("from", texts), required("to", text),
                                             optional("set", Type::record(Type::any()), "Data fields written with the move."),
                                             optional("perm", text, "The permission key the button needs."),
                                             optional("hook", text, "The automation step run with the move."),
                                             optional("hookBefore", Type::boolean(),
                                                 "The step runs first and may refuse the move.")})
                                .named("WorkflowAction", "One lifecycle button moving data.status.");
        const Type signature = Type::object({required("role", text, "A SIGNATURE_ROLES value."), required("label", text),
                                                optional("perm", text)})
                                   .named("SignatureAction", "One signing button of a catalogue entry.");
        // The flags and lists marked optional may be left out of an entry's JSON. They are checked
        // only when present, and null is refused for them because none of these types allows null.
        const Type entry = Type::object({required("type", text, "The EntityType key."), required("title", text),
                                            required("addLabel", text), required("fields", Type::array(field)),
                                            required("columns", Type::array(column)),
                                            optional("hasFile", Type::boolean()), optional("hasVersions", Type::boolean()),
                                            optional("workflow", Type::array(action)),
                                            optional("hasMarkup", Type::boolean()),
                                            optional("signable", Type::array(signature)),
                                            optional("immutableWhenSigned", Type::boolean()),
                                            optional("deriveName", text, "The type whose naming rule the core applies."),
                                            optional("defaults", Type::record(Type::any()), "Merged into new records.")})
                               .named("EntityConfig", "One catalogue entry: a module screen described as data.");
        const Type vocabulary = Type::object({required("key", text),
                                                 required("values", Type::array(Type::object({required("value", text),
                                                                                    required("label", text)})
                                                                                    .named("VocabularyValue")))})
                                    .named("Vocabulary", "One fixed list of values, in screen order.");
        // The arguments are an empty object type, so a caller may send `{}` or null. Null becomes
        // `{}` in `invoke`. `Callers::Both` puts the command into `pageCapability` and under both
        // callers in the manifest.
        context.commands().add(
            commands::CommandSpec {"catalogue.get", Type::object({}),
                Type::object({required("entries", Type::array(entry)), required("vocabularies", Type::array(vocabulary))})
                    .named("EntityCatalogue"),
                commands::Callers::Both, "Every catalogue entry, in catalogue order, and every vocabulary."},
            [](const Json&) -> Task<Result<Json>> { co_return catalogue().toJson(); });
    };
    return definition;
}

} // namespace halvern::catalogue
