/*
 * Clears the stored event code, the camera flag when one was given, the document-opened time and
 * the response record.
 */
#include "app/SessionReset.h"

#include "model/Response.h"
#include "storage/GlobalConstants.h"
#include "storage/LocalStore.h"

namespace veyla {

SessionReset::SessionReset(LocalStore& store, GlobalConstants& constants, Response& response, CameraFlag* camera)
    : store_(store), constants_(constants), response_(response), camera_(camera)
{
}

void SessionReset::run()
{
    store_.set(std::nullopt, LocalStore::Key::eventCode);
    if (camera_)
        camera_->setCanOn(false);
    constants_.setDocumentOpenedAt(std::nullopt);
    response_.reset();
}

} // namespace veyla
