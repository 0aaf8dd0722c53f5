// The libusb-1.0 stand-in: see libusb_substituto.h. The libusb types the
// header keeps opaque are defined here; descriptors are built from the
// scripted devices.
#include "libusb_substituto.h"

#include <libusb.h>
#include <string.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

// A context is recognised by its address in Global::contextos; numero only tells one from the
// next.
struct libusb_context {
    int numero;
};

// Made anew for each list entry, so two lists hold different pointers for the same scripted
// device; indice is what ties them to it.
struct libusb_device {
    int indice;
    int referencias;
};

// Holds one reference to its device until libusb_close. The claimed interfaces are kept per
// handle, so closing can give back just its own.
struct libusb_device_handle {
    libusb_context* contexto;
    libusb_device* dispositivo;
    std::set<int> reivindicadas;
};

namespace substituto_usb {
namespace {

// What one scripted device was told to do and what was done to it. It belongs to the device, not
// to a handle, so the record is still readable after the handle is closed.
struct Estado {
    Dispositivo d;
    bool desconectado = false;
    // A plain stream of bytes: where one answer ends and the next begins is not kept.
    std::deque<unsigned char> respostas;
    std::vector<std::pair<std::string, std::string>> gatilhos;
    std::string escrito;
    std::vector<unsigned int> timeoutsEscrita;
    int entradas = 0;
    int abertos = 0;
    // Sum of the claims of the open handles.
    int reivindicadas = 0;
    bool detach = false;
};

// The single mutex guards everything here, including the reference counts of the devices.
struct Global {
    std::mutex mutex;
    std::vector<Estado> dispositivos;
    std::set<libusb_context*> contextos;
    std::set<libusb_device_handle*> handles;
    int erroInit = 0;
    int inits = 0;
    int padrao = 0;       // references to the default context
    // Counts calls made with a NULL context, even those that fail, so a test can check that a
    // caller keeps to its own context.
    int usosPadrao = 0;
    int listas = 0;
    int proximoContexto = 1;
};

Global& global() {
    // Never destroyed: a test's last handles may close during exit.
    static Global* g = new Global();
    return *g;
}

// The pointer goes into a vector that adiciona may move, so it is good only while the mutex stays
// held. NULL for an index out of range, such as one from before reinicia.
Estado* estado(int indice) {
    Global& g = global();
    if (indice < 0 || (size_t)indice >= g.dispositivos.size()) return nullptr;
    return &g.dispositivos[(size_t)indice];
}

// The default context is NULL: count its users apart.
bool contextoValido(libusb_context* ctx) {
    Global& g = global();
    if (!ctx) {
        // Counted before the check, so a call on a default context nobody initialised shows up
        // too.
        g.usosPadrao++;
        return g.padrao > 0;
    }
    return g.contextos.count(ctx) > 0;
}

libusb_device* novoDispositivo(int indice) {
    libusb_device* d = new libusb_device;
    d->indice = indice;
    // This first reference belongs to whoever asked for the device: a list or a handle.
    d->referencias = 1;
    return d;
}

// Expects the mutex to be held already. Code that holds it must call this and not
// libusb_unref_device, which would lock the same mutex again.
void solta(libusb_device* d) {
    if (d && --d->referencias == 0) delete d;
}

}  // namespace

void reinicia() {
    // Contexts, handles and padrao stay, so what is still open can be ended after a reset without
    // being taken for a second close.
    Global& g = global();
    std::lock_guard<std::mutex> l(g.mutex);
    g.dispositivos.clear();
    g.erroInit = 0;
    g.inits = 0;
    g.usosPadrao = 0;
    g.listas = 0;
}

void falhaInit(int codigo) {
    std::lock_guard<std::mutex> l(global().mutex);
    // Stays in force for every later libusb_init until set to 0 or reset by reinicia.
    global().erroInit = codigo;
}

int adiciona(const Dispositivo& d) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado e;
    e.d = d;
    global().dispositivos.push_back(e);
    // Devices are never removed one by one, so the index holds until reinicia.
    return (int)global().dispositivos.size() - 1;
}

void desconecta(int indice) {
    std::lock_guard<std::mutex> l(global().mutex);
    // Only marked, not erased: the other indexes keep their meaning and the record of this device
    // can still be read.
    if (Estado* e = estado(indice)) e->desconectado = true;
}

void enfileiraResposta(int indice, const std::string& bytes) {
    std::lock_guard<std::mutex> l(global().mutex);
    if (Estado* e = estado(indice)) e->respostas.insert(e->respostas.end(), bytes.begin(), bytes.end());
}

void respondeA(int indice, const std::string& pedido, const std::string& resposta) {
    std::lock_guard<std::mutex> l(global().mutex);
    // A pair stays after it fires and answers again at the next match. An empty pedido matches
    // every write that has bytes accepted.
    if (Estado* e = estado(indice)) e->gatilhos.emplace_back(pedido, resposta);
}

std::string escrito(int indice) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado* e = estado(indice);
    return e ? e->escrito : std::string();
}

std::vector<unsigned int> timeoutsEscrita(int indice) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado* e = estado(indice);
    return e ? e->timeoutsEscrita : std::vector<unsigned int>();
}

int transferenciasEntrada(int indice) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado* e = estado(indice);
    // Includes reads that found nothing to give, but not those refused earlier for a bad endpoint
    // or an unplugged device.
    return e ? e->entradas : 0;
}

int contextosVivos() {
    std::lock_guard<std::mutex> l(global().mutex);
    return (int)global().contextos.size();
}

int inits() {
    std::lock_guard<std::mutex> l(global().mutex);
    return global().inits;
}

int usosContextoPadrao() {
    std::lock_guard<std::mutex> l(global().mutex);
    return global().usosPadrao;
}

int abertos(int indice) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado* e = estado(indice);
    return e ? e->abertos : 0;
}

int interfacesReivindicadas(int indice) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado* e = estado(indice);
    return e ? e->reivindicadas : 0;
}

bool detachAutomatico(int indice) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado* e = estado(indice);
    // The last value set through any handle; closing does not clear it.
    return e && e->detach;
}

int listasVivas() {
    std::lock_guard<std::mutex> l(global().mutex);
    return global().listas;
}

}  // namespace substituto_usb

using namespace substituto_usb;

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    Global& g = global();
    std::lock_guard<std::mutex> l(g.mutex);
    g.inits++;
    // A failed start is counted in inits but makes no context and leaves *ctx untouched.
    if (g.erroInit) return g.erroInit;
    if (!ctx) {
        g.usosPadrao++;
        // The default context is counted, not created: two inits with NULL need two exits before
        // it stops being valid.
        g.padrao++;
        return 0;
    }
    libusb_context* c = new libusb_context;
    c->numero = g.proximoContexto++;
    g.contextos.insert(c);
    *ctx = c;
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    Global& g = global();
    std::lock_guard<std::mutex> l(g.mutex);
    if (!ctx) {
        g.usosPadrao++;
        if (g.padrao > 0) g.padrao--;
        return;
    }
    // Ending a context twice is a fault of the caller: it shows as a crash
    // under the sanitizers, as it would with the real library.
    auto i = g.contextos.find(ctx);
    // The address is looked up before anything is read through it, since the memory may already be
    // freed.
    if (i == g.contextos.end()) {
        __builtin_trap();
    }
    g.contextos.erase(i);
    delete ctx;
}

const char* LIBUSB_CALL libusb_error_name(int codigo) {
    switch (codigo) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    // Codes without a case end here, among them INVALID_PARAM and NOT_FOUND, which functions below
    // return.
    default: return "LIBUSB_ERROR_OTHER";
    }
}

const char* LIBUSB_CALL libusb_strerror(int codigo) {
    switch (codigo) {
    case LIBUSB_SUCCESS: return "Success";
    case LIBUSB_ERROR_IO: return "Input/Output Error";
    case LIBUSB_ERROR_ACCESS: return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE: return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_BUSY: return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
    case LIBUSB_ERROR_PIPE: return "Pipe error";
    default: return "Other error";
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** lista) {
    Global& g = global();
    std::lock_guard<std::mutex> l(g.mutex);
    if (!contextoValido(ctx) || !lista) return LIBUSB_ERROR_INVALID_PARAM;
    std::vector<int> presentes;
    for (size_t i = 0; i < g.dispositivos.size(); i++)
        if (!g.dispositivos[i].desconectado) presentes.push_back((int)i);
    // One slot more than the devices, for the NULL that ends the list: libusb_free_device_list
    // gets no count and walks up to it. With three devices and the second unplugged, the entries
    // are those of indexes 0 and 2, then NULL, and the result is 2.
    libusb_device** l2 = new libusb_device*[presentes.size() + 1];
    for (size_t i = 0; i < presentes.size(); i++) l2[i] = novoDispositivo(presentes[i]);
    l2[presentes.size()] = nullptr;
    *lista = l2;
    g.listas++;
    return (ssize_t)presentes.size();
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** lista, int soltaDispositivos) {
    if (!lista) return;
    Global& g = global();
    std::lock_guard<std::mutex> l(g.mutex);
    // Without this flag the devices outlive the list, and the caller still owes one unref for
    // each.
    if (soltaDispositivos)
        for (libusb_device** p = lista; *p; p++) solta(*p);
    delete[] lista;
    g.listas--;
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* d) {
    std::lock_guard<std::mutex> l(global().mutex);
    // Lets a caller keep a device after freeing the list it came from.
    if (d) d->referencias++;
    return d;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* d) {
    std::lock_guard<std::mutex> l(global().mutex);
    solta(d);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* d, struct libusb_device_descriptor* desc) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado* e = d ? estado(d->indice) : nullptr;
    if (!e || !desc) return LIBUSB_ERROR_INVALID_PARAM;
    // The scripted error comes before the descriptor is touched, so on failure the caller's struct
    // is unchanged.
    if (e->d.erroDescritor) return e->d.erroDescritor;
    // Fields not set below read as zero.
    memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = e->d.vendor;
    desc->idProduct = e->d.produto;
    desc->bNumConfigurations = 1;
    return 0;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* d, uint8_t indiceConfig,
                                             struct libusb_config_descriptor** config) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado* e = d ? estado(d->indice) : nullptr;
    if (!e || !config) return LIBUSB_ERROR_INVALID_PARAM;
    if (e->d.erroConfiguracao) return e->d.erroConfiguracao;
    // Only index 0 exists, in step with the bNumConfigurations of 1 in the device descriptor.
    if (indiceConfig != 0) return LIBUSB_ERROR_NOT_FOUND;
    // Built as a tree: the configuration owns an array of interfaces, each with one alternate
    // setting that owns its array of endpoints. libusb_free_config_descriptor undoes exactly this
    // shape, so the two must change together.
    libusb_config_descriptor* c = new libusb_config_descriptor();
    c->bLength = LIBUSB_DT_CONFIG_SIZE;
    c->bDescriptorType = LIBUSB_DT_CONFIG;
    c->bNumInterfaces = (uint8_t)e->d.interfaces.size();
    c->bConfigurationValue = 1;
    // At least one element, so the pointer is real even with no interfaces; the trailing
    // parentheses zero the whole array.
    libusb_interface* ifs = new libusb_interface[e->d.interfaces.size() ? e->d.interfaces.size() : 1]();
    for (size_t i = 0; i < e->d.interfaces.size(); i++) {
        const Interface& src = e->d.interfaces[i];
        libusb_interface_descriptor* alt = new libusb_interface_descriptor();
        alt->bLength = LIBUSB_DT_INTERFACE_SIZE;
        alt->bDescriptorType = LIBUSB_DT_INTERFACE;
        // The number is the position in the script, the same one libusb_claim_interface checks.
        alt->bInterfaceNumber = (uint8_t)i;
        alt->bInterfaceClass = src.classe;
        alt->bNumEndpoints = (uint8_t)src.enderecos.size();
        libusb_endpoint_descriptor* eps = new libusb_endpoint_descriptor[src.enderecos.size() ? src.enderecos.size() : 1]();
        for (size_t k = 0; k < src.enderecos.size(); k++) {
            eps[k].bLength = LIBUSB_DT_ENDPOINT_SIZE;
            eps[k].bDescriptorType = LIBUSB_DT_ENDPOINT;
            eps[k].bEndpointAddress = src.enderecos[k];
            eps[k].bmAttributes = src.tipo;
            eps[k].wMaxPacketSize = 64;
        }
        alt->endpoint = eps;
        ifs[i].altsetting = alt;
        ifs[i].num_altsetting = 1;
    }
    c->interface = ifs;
    *config = c;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* c) {
    if (!c) return;
    // The counter must still be the one set when the tree was built, since it decides how many
    // settings are freed. Each was made with plain new, hence delete without brackets.
    for (int i = 0; i < c->bNumInterfaces; i++) {
        const libusb_interface_descriptor* alt = c->interface[i].altsetting;
        delete[] alt->endpoint;
        delete alt;
    }
    delete[] c->interface;
    delete c;
}

int LIBUSB_CALL libusb_open(libusb_device* d, libusb_device_handle** h) {
    Global& g = global();
    std::lock_guard<std::mutex> l(g.mutex);
    Estado* e = d ? estado(d->indice) : nullptr;
    if (!e || !h) return LIBUSB_ERROR_INVALID_PARAM;
    if (e->desconectado) return LIBUSB_ERROR_NO_DEVICE;
    // The handle's own reference, so the list may be freed right after opening: 1 from the list, 2
    // here, 1 once the list is freed, 0 at close.
    d->referencias++;
    libusb_device_handle* novo = new libusb_device_handle();
    // A device does not know its context, so the ended-context check in libusb_bulk_transfer is
    // skipped for these handles.
    novo->contexto = nullptr;
    novo->dispositivo = d;
    g.handles.insert(novo);
    e->abertos++;
    *h = novo;
    return 0;
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctx, uint16_t vendor, uint16_t produto) {
    Global& g = global();
    std::lock_guard<std::mutex> l(g.mutex);
    if (!contextoValido(ctx)) return nullptr;
    for (size_t i = 0; i < g.dispositivos.size(); i++) {
        Estado& e = g.dispositivos[i];
        // The first match wins: of two connected devices with the same ids, the one added earlier
        // is opened.
        if (e.desconectado || e.d.vendor != vendor || e.d.produto != produto) continue;
        libusb_device_handle* h = new libusb_device_handle();
        h->contexto = ctx;
        // The handle holds the only reference here, so closing it deletes the device unless the
        // caller took another.
        h->dispositivo = novoDispositivo((int)i);
        g.handles.insert(h);
        e.abertos++;
        return h;
    }
    return nullptr;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* h) {
    if (!h) return;
    Global& g = global();
    std::lock_guard<std::mutex> l(g.mutex);
    auto i = g.handles.find(h);
    if (i == g.handles.end()) __builtin_trap();   // closed twice
    g.handles.erase(i);
    // The state may be gone after reinicia; the handle is then freed without touching any counter.
    if (Estado* e = estado(h->dispositivo->indice)) {
        e->abertos--;
        // Interfaces not released before the close stop counting here.
        e->reivindicadas -= (int)h->reivindicadas.size();
    }
    solta(h->dispositivo);
    delete h;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* h) {
    // Borrowed: no reference is added, so a caller who needs it past libusb_close must take one.
    return h ? h->dispositivo : nullptr;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* h, int ativa) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado* e = h ? estado(h->dispositivo->indice) : nullptr;
    if (!e) return LIBUSB_ERROR_INVALID_PARAM;
    e->detach = ativa != 0;
    return 0;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int numero) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado* e = h ? estado(h->dispositivo->indice) : nullptr;
    if (!e) return LIBUSB_ERROR_INVALID_PARAM;
    if (e->desconectado) return LIBUSB_ERROR_NO_DEVICE;
    if (numero < 0 || (size_t)numero >= e->d.interfaces.size()) return LIBUSB_ERROR_NOT_FOUND;
    if (numero == e->d.interfaceRecusada) return LIBUSB_ERROR_BUSY;
    // Claiming again through the same handle succeeds but is not counted twice, so a single
    // release balances it.
    if (h->reivindicadas.insert(numero).second) e->reivindicadas++;
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* h, int numero) {
    std::lock_guard<std::mutex> l(global().mutex);
    Estado* e = h ? estado(h->dispositivo->indice) : nullptr;
    if (!e) return LIBUSB_ERROR_INVALID_PARAM;
    // Only a claim made through this very handle can be released.
    if (!h->reivindicadas.erase(numero)) return LIBUSB_ERROR_NOT_FOUND;
    e->reivindicadas--;
    return 0;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* dados, int tamanho,
                                     int* transferidos, unsigned int timeout) {
    Global& g = global();
    std::lock_guard<std::mutex> l(g.mutex);
    // Set first, so every early return reports that nothing moved.
    if (transferidos) *transferidos = 0;
    // The handle is searched among the open ones before it is read, so one already closed gives an
    // error and not a read of freed memory.
    if (!h || !g.handles.count(h) || tamanho < 0 || (!dados && tamanho > 0)) return LIBUSB_ERROR_INVALID_PARAM;
    if (h->contexto && !g.contextos.count(h->contexto)) __builtin_trap();   // its context was ended
    Estado* e = estado(h->dispositivo->indice);
    if (!e) return LIBUSB_ERROR_INVALID_PARAM;
    bool conhecido = false;
    for (const Interface& i : e->d.interfaces)
        for (uint8_t a : i.enderecos) conhecido = conhecido || a == endpoint;
    // Checked before the disconnection: an endpoint the device never had gives PIPE even when it
    // is unplugged.
    if (!conhecido) return LIBUSB_ERROR_PIPE;
    if (e->desconectado) return LIBUSB_ERROR_NO_DEVICE;
    if (!(endpoint & LIBUSB_ENDPOINT_IN)) {
        // Recorded before the scripted error, so failed attempts leave their timeout too.
        e->timeoutsEscrita.push_back(timeout);
        if (e->d.erroEscrita) return e->d.erroEscrita;
        // A negative limit accepts everything. With 10 bytes sent, a limit of 4 takes 4 and
        // returns TIMEOUT with 4 transferred, so the caller must send the other 6; a limit of 20
        // takes all 10 and returns 0.
        int aceita = e->d.aceitaPorTransferencia < 0 || e->d.aceitaPorTransferencia > tamanho
                         ? tamanho : e->d.aceitaPorTransferencia;
        e->escrito.append((const char*)dados, (size_t)aceita);
        // Compared with the end of everything written so far, not with this transfer alone: for
        // the request "AB", writing "A" and then "B" fires it, while "ABC" in one transfer does
        // not. The test for accepted bytes keeps a write that added nothing from firing the same
        // request again.
        for (const auto& gatilho : e->gatilhos) {
            const std::string& p = gatilho.first;
            if (aceita > 0 && e->escrito.size() >= p.size() &&
                e->escrito.compare(e->escrito.size() - p.size(), p.size(), p) == 0)
                e->respostas.insert(e->respostas.end(), gatilho.second.begin(), gatilho.second.end());
        }
        if (transferidos) *transferidos = aceita;
        return aceita < tamanho ? LIBUSB_ERROR_TIMEOUT : 0;
    }
    e->entradas++;
    // Queued bytes come first: a scripted read error shows only once the queue is empty. The
    // timeout is returned at once, without waiting.
    if (e->respostas.empty()) return e->d.erroLeitura ? e->d.erroLeitura : LIBUSB_ERROR_TIMEOUT;
    int n = 0;
    // What does not fit stays for the next read: with 6 bytes queued and room for 4, this call
    // gives 4 and the next gives 2.
    while (n < tamanho && !e->respostas.empty()) {
        dados[n++] = e->respostas.front();
        e->respostas.pop_front();
    }
    if (transferidos) *transferidos = n;
    return 0;
}

}  // extern "C"
