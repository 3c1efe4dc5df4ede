#include "qr_import.h"

#include "core/errors.h"
#include "import_add.h"
#include "otpauth_uri.h"
#include "platform/dialogs.h"
#include "platform/file_picker.h"
#include "qr_image.h"

namespace quillkey {

QCoro::Task<> QrImport::run(FilePicker& files, ImportContext ctx)
{
    std::exception_ptr failure;
    try {
        QStringList extensions;
        extensions << QStringLiteral("png") << QStringLiteral("jpg") << QStringLiteral("jpeg")
                   << QStringLiteral("webp");
        const auto file = co_await files.openFile(QString(), extensions);
        if (!file || !ctx.shown()) {
            co_return;
        }
        co_await handleText(QrImage::readText(file->bytes), ctx);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && ctx.shown()) {
        co_await ctx.dialogs->alert(QStringLiteral("导入失败"), errorText(failure));
    }
}

QCoro::Task<> QrImport::handleText(QString text, ImportContext ctx)
{
    if (text.startsWith(u"otpauth-migration://")) {
        co_await m_collector.add(std::move(text), std::move(ctx));
        co_return;
    }
    if (!text.startsWith(u"otpauth://")) {
        throw FormatError(QStringLiteral("所选图片里的二维码不是支持的验证码格式。"));
    }
    QList<Account> accounts;
    accounts.append(OtpauthUri::parse(text));
    (void)co_await ImportAdd::addAll(*ctx.store, std::move(accounts));
    co_await ctx.afterImport();
}

} // namespace quillkey
