// Every catalogue key, family by family.
#pragma once

#include <QStringList>

// Returns the full list of catalogue keys that the tests expect, grouped by the family prefix
// before the first dot, such as "app.", "ws." or "error.". Some keys carry a second dot, such as
// "ws.busy.ai" or "settings.section.capture", so a key's family is only the part before its first
// dot. Being inline in a header, the function can be included by several test sources and still
// forms one definition, so every caller shares the same list.
inline const QStringList &expectedCatalogueKeys()
{
    // The function-local static is built once, on the first call, and the language makes that
    // first initialisation thread-safe. Each string literal becomes a QString when the list is
    // built. The list keeps the order written here and does nothing to remove repeats. A caller
    // that compares it with another key set without regard to order has to sort or deduplicate the
    // two lists itself. When a key is added to or removed from the catalogue, this list has to
    // change in the same way, or the comparison built on it will differ.
    static const QStringList keys{
        // app
        "app.name", "app.already_running", "app.retry", "app.retrying", "app.catalogue_newer", "app.catalogue_locked",
        "app.server_unreachable", "app.server_connecting", "app.server_address", "app.server_change",
        "app.server_reason_password", "app.server_reason_no_password", "app.server_reason_not_allowed",
        "app.server_reason_unknown_host", "app.server_reason_not_listening", "app.server_reason_timed_out",
        "app.server_reason_unknown_database", "app.server_reason_password_unreadable", "app.server_reason_newer",
        "app.server_reason_not_an_address",
        // nav
        "nav.workstation", "nav.products", "nav.queue", "nav.stores", "nav.barcode", "nav.device", "nav.camera",
        "nav.settings", "nav.about", "nav.logout",
        // auth
        "auth.login_title", "auth.register_title", "auth.subtitle", "auth.email", "auth.password",
        "auth.password_hint", "auth.name", "auth.please_wait", "auth.login", "auth.register",
        "auth.switch_to_login", "auth.switch_to_register", "auth.email_password_required",
        "auth.password_min",
        // home
        "home.greeting",
        // store
        "store.title", "store.display_name", "store.url_shopify", "store.url_korvane", "store.url_woo",
        "store.key_korvane", "store.key_woo", "store.key_shopify_na", "store.secret_korvane",
        "store.secret_shopify", "store.secret_woo", "store.korvane_hint", "store.testing", "store.test_save",
        "store.saved", "store.err_title", "store.err_korvane_creds", "store.err_test_failed",
        "store.err_generic", "store.err_unusable", "store.moved_title", "store.moved_question", "store.moved_no",
        "store.moved_yes", "store.moved_not_saved", "store.wp_user", "store.wp_app_password", "store.wp_hint",
        "store.secrets_enter_again", "store.secrets_waiting", "store.secrets_enter_button", "store.reenter_hint",
        "store.reenter_cancel",
        // barcode
        "barcode.title", "barcode.hint", "barcode.location_label", "barcode.location_ph",
        "barcode.generate_location", "barcode.download_location", "barcode.count_label", "barcode.count_ph",
        "barcode.create", "barcode.download_all", "barcode.download", "barcode.batch_count",
        "barcode.err_location_required", "barcode.err_location_format", "barcode.err_count",
        "barcode.err_count_max", "barcode.saved", "barcode.saved_to", "barcode.copy_path", "barcode.reveal", "barcode.reveal_fail",
        "barcode.path_copied", "barcode.save_fail",
        // device
        "device.title", "device.port", "device.port_hint", "device.connect", "device.disconnect",
        "device.connected", "device.disconnected", "device.connect_fail", "device.protocol",
        // scale
        "scale.no_ports",
        // camera
        "camera.title", "camera.photo", "camera.video", "camera.select", "camera.status", "camera.none",
        "camera.configured", "camera.applied", "camera.applying", "camera.count", "camera.hint",
        // ws
        "ws.ready", "ws.photo", "ws.video", "ws.rotate", "ws.submit", "ws.save", "ws.publish",
        "ws.clear_form", "ws.clear_images", "ws.ai", "ws.tryon", "ws.weigh", "ws.scale_data", "ws.log",
        "ws.device", "ws.apply_weight", "ws.settling", "ws.stable", "ws.scale_sends", "ws.connected", "ws.disconnected", "ws.net", "ws.tare", "ws.gross",
        "ws.change", "ws.store", "ws.store_none", "ws.sku", "ws.sku_ph", "ws.sku_exist_prompt", "ws.sku_action_update",
        "ws.sku_action_copy", "ws.publish_update", "ws.publish_copy", "ws.sku_loaded", "ws.sku_checking",
        "ws.confirm_create", "ws.confirm_update", "ws.confirm_copy", "ws.confirm_title", "ws.confirm_ok",
        "ws.alert_fail", "ws.brand_remote_ok", "ws.brand_remote_fail", "ws.location",
        "ws.location_ph", "ws.title", "ws.title_ph", "ws.desc", "ws.desc_ph", "ws.price", "ws.msrp",
        "ws.stock", "ws.category", "ws.category_ph", "ws.brand", "ws.brand_add", "ws.brand_new_ph",
        "ws.brand_confirm", "ws.brand_cancel", "ws.size", "ws.color", "ws.none", "ws.weight", "ws.weight_oz",
        "ws.weight_g", "ws.uploaded", "ws.no_files", "ws.include_image", "ws.include_video",
        "ws.record_audio", "ws.flow_photo", "ws.photo_count", "ws.photo_limit_tip", "ws.flow_record", "ws.flow_photo_hint", "ws.flow_record_hint",
        "ws.start", "ws.stop", "ws.capture", "ws.import", "ws.import_photo", "ws.import_video", "ws.record",
        "ws.stop_record", "ws.refresh", "ws.resolution", "ws.audio", "ws.cam_off", "ws.cam_video_off", "ws.cam_disconnected", "ws.cam_choice_missing", "ws.cam_choice_failed",
        "ws.warn_title", "ws.warn_weight_zero", "ws.warn_location_empty", "ws.warn_weight_location",
        "ws.warn_cancel", "ws.warn_continue", "ws.validation_title", "ws.validation_ok",
        "ws.validation_required", "ws.validation_required_fields", "ws.validation_store",
        "ws.saved_local_only", "ws.queued", "ws.queue_progress", "ws.queue_attention", "ws.publish_cancelled", "ws.busy.ai", "ws.busy.tryon", "ws.busy.publish",
        "ws.busy.publish_with_video", "ws.saved_local_snack", "ws.err_photo_required", "ws.err_ai_fail",
        "ws.err_tryon_need_photos", "ws.err_tryon_submitted", "ws.err_tryon_fail", "ws.publish_ok",
        // log
        "log.clear", "log.export", "log.cleared", "log.exported", "log.item_times_exported", "log.export_failed", "log.export_snack",
        "log.cameras_count", "log.photo_cam", "log.video_cam", "log.rotate", "log.scale_opened",
        "log.scale_read_fail", "log.scale_unrecognized", "log.copy_new_sku", "log.product_missing",
        "log.product_loaded", "log.video_cam_not_ready", "log.photo_cam_not_ready",
        "log.photo_panel_not_ready", "log.video_panel_not_ready", "log.form_cleared", "log.images_cleared",
        "log.no_scale_reading", "log.weight_applied", "log.weight_auto_applied", "log.no_stable_weight", "log.saved_local", "log.ai_done",
        "log.video_unchecked_empty",
        // settings
        "settings.title", "settings.save", "settings.saved", "settings.section.capture",
        "settings.section.media", "settings.section.locale", "settings.section.publishing", "settings.section.updates", "settings.section.catalogue", "settings.threshold",
        "settings.photo_limit", "settings.recording", "settings.stable_readings", "settings.stable_tolerance", "settings.ai_lang", "settings.weight_unit",
        "settings.currency", "settings.language", "settings.photo_res", "settings.video_res",
        "settings.record_audio", "settings.uploads_per_store", "settings.auto_apply_weight", "settings.auto_apply_weight_hint",
        "settings.auto_download_updates", "settings.auto_download_updates_hint",
        "settings.catalogue_hint", "settings.catalogue_uses_file", "settings.catalogue_uses_server",
        "settings.catalogue_env_note", "settings.catalogue_env_decides", "settings.catalogue_address",
        "settings.catalogue_address_hint", "settings.catalogue_password", "settings.catalogue_password_kept",
        "settings.catalogue_test", "settings.catalogue_testing", "settings.catalogue_use_server",
        "settings.catalogue_use_file", "settings.catalogue_ready", "settings.catalogue_empty", "settings.catalogue_newer",
        "settings.catalogue_newer_refused", "settings.catalogue_test_first", "settings.catalogue_switched",
        "settings.catalogue_switched_file",
        // step
        "step.1", "step.2", "step.3", "step.4", "step.5", "step.6", "step.7",
        // status
        "status.device", "status.last_update", "status.packets", "status.items_per_hour", "status.sign_out",
        // header
        "header.workflow",
        // gallery
        "gallery.download", "gallery.delete", "gallery.saved", "gallery.preview_image",
        "gallery.preview_video", "gallery.open_video", "gallery.broken", "gallery.processing_video",
        // publish
        "publish.queue.log_done", "publish.queue.log_attention", "publish.queue.log_cancelled",
        // products
        "products.title", "products.edit_new", "products.edit_title", "products.status.draft",
        "products.status.ready", "products.status.published", "products.status.failed",
        "products.publish_to_store", "products.weight_line", "products.meta_sku", "products.meta_location",
        "products.search", "products.empty", "products.search_too_long", "products.no_title", "products.new", "products.open",
        "products.delete", "products.delete_title", "products.delete_body", "products.deleted",
        "products.export", "products.export_selected", "products.export_selected_n", "products.select_all",
        "products.clear_selection", "products.selected_n", "products.exported", "products.exported_n", "products.exporting",
        "products.photo_copy_fail",
        "products.export_none", "products.export_zip_fail", "products.publish_selected",
        "products.publish_selected_n", "products.publish_title", "products.publish_body",
        "products.publish_store", "products.publish_pick_store", "products.publish_queued_title",
        "products.publish_queued", "products.publish_queued_none", "products.publish_skipped_n",
        "products.publish_skip_not_found", "products.publish_queued_stores", "products.listings",
        "products.listings_none",
        // queue
        "queue.title", "queue.summary", "queue.empty", "queue.state_waiting", "queue.state_uploading", "queue.state_elsewhere",
        "queue.state_uploading_pct", "queue.state_retry_at", "queue.state_attention", "queue.state_done",
        "queue.state_cancelled", "queue.retry_now", "queue.cancel", "queue.open_product", "queue.badge_open",
        "queue.badge_attention", "queue.store_queued", "queue.store_uploading", "queue.store_retry",
        "queue.store_attention", "queue.store_published", "queue.store_failed",
        "products.publish_store_hint", "products.publish_no_store",
        "products.publish_include_video", "products.publish_start", "products.publish_none",
        "products.publish_skip_missing_photo", "products.publish_skip_title",
        "products.publish_skip_category", "products.date_filter", "products.date_all", "products.date_today",
        "products.date_7d", "products.date_30d", "products.page_info",
        // about
        "about.title", "about.version", "about.description", "about.open",
        // update
        "update.title", "update.body", "update.unknown", "update.force_hint", "update.later", "update.close",
        "update.now", "update.install_now", "update.ready_hint", "update.downloading", "update.progress",
        "update.download_fail", "update.sha_fail", "update.sha_missing", "update.url_refused",
        "update.folder_unsafe", "update.open_website", "update.website_fail", "update.check", "update.uptodate",
        "update.check_fail",
        // error
        "error.http_failed", "error.network_unavailable", "error.network_request_failed", "error.ai_no_result",
        "error.certificate_untrusted", "error.secure_connection_failed", "error.http_moved",
        "error.email_password_min", "error.email_already_registered", "error.invalid_credentials",
        "error.unauthorized", "error.auth_failed", "error.korvane_login_failed", "error.korvane_not_vendor",
        "error.invalid_token", "error.product_not_found", "error.no_store_selected", "error.store_not_found",
        "error.credential_service_silent", "error.credential_key_gone", "error.credential_secret_unreadable",
        "error.open_port", "error.generic", "error.camera_enum_fail", "error.gallery_save_fail",
        "error.prefs_unreadable", "error.prefs_unwritable",
        "error.settings_load_fail",
    };
    // Returns a const reference to the static rather than a copy, so repeated calls cost nothing
    // after the first. The reference stays valid for the rest of the program, because the static
    // is never destroyed before exit.
    return keys;
}
