#pragma once

// The kinds of workspace record: one table of enumerators and their stored
// keys, shared by every area, the sync engine and the reference platform.

#include "base/KeyTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::records {

// Every kind of workspace record, grouped by module: workspace core,
// operations and workforce, safety, quality, commercial and accounting,
// scheduling, estimating, procurement, client portal, communications, AI
// assistant, talent pool, sales catalogue, visual assets, website builder,
// CRM, business groups, AI back office, storefronts, supplier marketplace,
// talent marketplace, trade network, business intelligence, industry
// framework, organisation. Written once, so the enumerators and their keys
// cannot drift apart. PROJECT names projects in search hits and links;
// projects themselves live in their own table.
#define HALVERN_ENTITY_TYPES(X) \
    X(Project, "PROJECT") \
    X(Document, "DOCUMENT") \
    X(Photo, "PHOTO") \
    X(DiaryEntry, "DIARY_ENTRY") \
    X(Rfi, "RFI") \
    X(Note, "NOTE") \
    X(Folder, "FOLDER") \
    X(Timesheet, "TIMESHEET") \
    X(Task, "TASK") \
    X(Defect, "DEFECT") \
    X(PlantAsset, "PLANT_ASSET") \
    X(WorkforceEntry, "WORKFORCE_ENTRY") \
    X(WorkerAvailability, "WORKER_AVAILABILITY") \
    X(LabourAllocation, "LABOUR_ALLOCATION") \
    X(Crew, "CREW") \
    X(PayrollRun, "PAYROLL_RUN") \
    X(ImportBatch, "IMPORT_BATCH") \
    X(Weather, "WEATHER") \
    X(Swms, "SWMS") \
    X(Induction, "INDUCTION") \
    X(ToolboxMeeting, "TOOLBOX_MEETING") \
    X(SafetyObservation, "SAFETY_OBSERVATION") \
    X(Incident, "INCIDENT") \
    X(ComplianceRecord, "COMPLIANCE_RECORD") \
    X(Competency, "COMPETENCY") \
    X(Licence, "LICENCE") \
    X(TrainingRecord, "TRAINING_RECORD") \
    X(Itp, "ITP") \
    X(Inspection, "INSPECTION") \
    X(Checklist, "CHECKLIST") \
    X(HoldPoint, "HOLD_POINT") \
    X(WitnessPoint, "WITNESS_POINT") \
    X(Ncr, "NCR") \
    X(CommissioningRecord, "COMMISSIONING_RECORD") \
    X(PracticalCompletion, "PRACTICAL_COMPLETION") \
    X(HandoverRecord, "HANDOVER_RECORD") \
    X(Contract, "CONTRACT") \
    X(ContractSignatureRequest, "CONTRACT_SIGNATURE_REQUEST") \
    X(Variation, "VARIATION") \
    X(VariationApproval, "VARIATION_APPROVAL") \
    X(ProgressClaim, "PROGRESS_CLAIM") \
    X(Invoice, "INVOICE") \
    X(CostCode, "COST_CODE") \
    X(CostCentreBank, "COST_CENTRE_BANK") \
    X(Account, "ACCOUNT") \
    X(Journal, "JOURNAL") \
    X(BankRecon, "BANK_RECON") \
    X(Budget, "BUDGET") \
    X(Commitment, "COMMITMENT") \
    X(PurchaseOrder, "PURCHASE_ORDER") \
    X(Programme, "PROGRAMME") \
    X(ScheduleActivity, "SCHEDULE_ACTIVITY") \
    X(CalendarEvent, "CALENDAR_EVENT") \
    X(Milestone, "MILESTONE") \
    X(DelayEvent, "DELAY_EVENT") \
    X(EotRequest, "EOT_REQUEST") \
    X(RateItem, "RATE_ITEM") \
    X(Takeoff, "TAKEOFF") \
    X(Boq, "BOQ") \
    X(Estimate, "ESTIMATE") \
    X(Tender, "TENDER") \
    X(Supplier, "SUPPLIER") \
    X(Rfq, "RFQ") \
    X(RfqResponse, "RFQ_RESPONSE") \
    X(SupplierQuote, "SUPPLIER_QUOTE") \
    X(SupplierInvoice, "SUPPLIER_INVOICE") \
    X(Delivery, "DELIVERY") \
    X(DeliveryItem, "DELIVERY_ITEM") \
    X(GoodsReceipt, "GOODS_RECEIPT") \
    X(SupplierContract, "SUPPLIER_CONTRACT") \
    X(SupplierPerformance, "SUPPLIER_PERFORMANCE") \
    X(ClientAccess, "CLIENT_ACCESS") \
    X(ClientDecision, "CLIENT_DECISION") \
    X(ClientResponse, "CLIENT_RESPONSE") \
    X(PortalMessage, "PORTAL_MESSAGE") \
    X(TimelineEvent, "TIMELINE_EVENT") \
    X(Conversation, "CONVERSATION") \
    X(Notification, "NOTIFICATION") \
    X(CommunicationThread, "COMMUNICATION_THREAD") \
    X(CommunicationMessage, "COMMUNICATION_MESSAGE") \
    X(Announcement, "ANNOUNCEMENT") \
    X(Subscription, "SUBSCRIPTION") \
    X(AiRequest, "AI_REQUEST") \
    X(AiSummary, "AI_SUMMARY") \
    X(TalentProfile, "TALENT_PROFILE") \
    X(TalentAvailability, "TALENT_AVAILABILITY") \
    X(PlacementRequest, "PLACEMENT_REQUEST") \
    X(TalentMatch, "TALENT_MATCH") \
    X(Placement, "PLACEMENT") \
    X(Catalogue, "CATALOGUE") \
    X(Product, "PRODUCT") \
    X(HouseDesign, "HOUSE_DESIGN") \
    X(InclusionSet, "INCLUSION_SET") \
    X(SelectionPackage, "SELECTION_PACKAGE") \
    X(Brochure, "BROCHURE") \
    X(Lead, "LEAD") \
    X(VisualAsset, "VISUAL_ASSET") \
    X(VisualCollection, "VISUAL_COLLECTION") \
    X(VisualComparison, "VISUAL_COMPARISON") \
    X(VirtualTour, "VIRTUAL_TOUR") \
    X(Website, "WEBSITE") \
    X(WebsitePage, "WEBSITE_PAGE") \
    X(WebsiteSnapshot, "WEBSITE_SNAPSHOT") \
    X(Contact, "CONTACT") \
    X(Client, "CLIENT") \
    X(Opportunity, "OPPORTUNITY") \
    X(SalesActivity, "SALES_ACTIVITY") \
    X(DisplayHome, "DISPLAY_HOME") \
    X(Preconstruction, "PRECONSTRUCTION") \
    X(BusinessGroup, "BUSINESS_GROUP") \
    X(BusinessUnit, "BUSINESS_UNIT") \
    X(GroupLibraryItem, "GROUP_LIBRARY_ITEM") \
    X(LibraryAdoption, "LIBRARY_ADOPTION") \
    X(AiRisk, "AI_RISK") \
    X(AiProposal, "AI_PROPOSAL") \
    X(AiWorkItem, "AI_WORK_ITEM") \
    X(Storefront, "STOREFRONT") \
    X(Community, "COMMUNITY") \
    X(Development, "DEVELOPMENT") \
    X(DisplayVillage, "DISPLAY_VILLAGE") \
    X(HouseLandPackage, "HOUSE_LAND_PACKAGE") \
    X(DesignCollection, "DESIGN_COLLECTION") \
    X(StorefrontSnapshot, "STOREFRONT_SNAPSHOT") \
    X(StoreAnalytics, "STORE_ANALYTICS") \
    X(SupplierProfile, "SUPPLIER_PROFILE") \
    X(SupplierCategory, "SUPPLIER_CATEGORY") \
    X(SupplierShowcase, "SUPPLIER_SHOWCASE") \
    X(MarketplaceListing, "MARKETPLACE_LISTING") \
    X(SupplierVerification, "SUPPLIER_VERIFICATION") \
    X(MarketplaceAnalytics, "MARKETPLACE_ANALYTICS") \
    X(SupplierEnquiry, "SUPPLIER_ENQUIRY") \
    X(TalentListing, "TALENT_LISTING") \
    X(TalentVerification, "TALENT_VERIFICATION") \
    X(TalentShowcase, "TALENT_SHOWCASE") \
    X(TalentMarketplaceAnalytics, "TALENT_MARKETPLACE_ANALYTICS") \
    X(TalentEnquiry, "TALENT_ENQUIRY") \
    X(TalentBooking, "TALENT_BOOKING") \
    X(Workformation, "WORKFORMATION") \
    X(NetworkNode, "NETWORK_NODE") \
    X(NetworkProfile, "NETWORK_PROFILE") \
    X(NetworkListing, "NETWORK_LISTING") \
    X(NetworkConnection, "NETWORK_CONNECTION") \
    X(NetworkReferral, "NETWORK_REFERRAL") \
    X(NetworkAnalytics, "NETWORK_ANALYTICS") \
    X(NetworkDirectory, "NETWORK_DIRECTORY") \
    X(BiReport, "BI_REPORT") \
    X(BiDashboard, "BI_DASHBOARD") \
    X(BiMetric, "BI_METRIC") \
    X(BiForecast, "BI_FORECAST") \
    X(BiBenchmark, "BI_BENCHMARK") \
    X(BiAlert, "BI_ALERT") \
    X(BiSnapshot, "BI_SNAPSHOT") \
    X(IndustryPack, "INDUSTRY_PACK") \
    X(IndustryConfiguration, "INDUSTRY_CONFIGURATION") \
    X(IndustryTemplate, "INDUSTRY_TEMPLATE") \
    X(IndustryTermset, "INDUSTRY_TERMSET") \
    X(IndustryDashboard, "INDUSTRY_DASHBOARD") \
    X(IndustryPolicy, "INDUSTRY_POLICY") \
    X(IndustryPlaybook, "INDUSTRY_PLAYBOOK") \
    X(NumberingConfiguration, "NUMBERING_CONFIGURATION") \
    X(OrgProfile, "ORG_PROFILE")

enum class EntityType : std::uint8_t {
#define HALVERN_ENTITY_TYPE_VALUE(name, key) name,
    HALVERN_ENTITY_TYPES(HALVERN_ENTITY_TYPE_VALUE)
#undef HALVERN_ENTITY_TYPE_VALUE
};

// The one table of entity types and their stored keys ("PURCHASE_ORDER").
inline constexpr auto ENTITY_TYPES = keyTable<EntityType>({
#define HALVERN_ENTITY_TYPE_ENTRY(name, key) {EntityType::name, key},
    HALVERN_ENTITY_TYPES(HALVERN_ENTITY_TYPE_ENTRY)
#undef HALVERN_ENTITY_TYPE_ENTRY
});
static_assert(ENTITY_TYPES.size() == 161);

std::string_view entityTypeKey(EntityType type);
std::optional<EntityType> parseEntityType(std::string_view key);
// Every key, in table order (the page's vocabulary).
std::vector<std::string> entityTypeKeys();
// The type name in lower case: the sync record type ("purchase_order") and
// the type word of audit actions.
std::string lowerType(std::string_view type);
// In upper case: the entity type key of a sync record type.
std::string upperType(std::string_view type);
// The kind of record in a sentence: "swms", "purchase order".
std::string nounOf(std::string_view type);

} // namespace halvern::records
