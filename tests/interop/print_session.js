// A full print session from dcmjs-dimse, a third-party DICOM SCU, against
// the server: N-GET printer, film session, film box STANDARD\2,2, four image
// boxes of distinct gray levels (two 8-bit, two 12-bit), N-ACTION, N-DELETE,
// release. Prints one line per check and exits 0 only when all hold.
//
// usage: node print_session.js HOST PORT CALLED_AE [SIZE]
//
// VELMORA_SCU (JSON) changes how the SCU behaves: echoFirst sends a C-ECHO
// first, so that Verification is the first context proposed; maxPdu is the
// longest PDU it takes; format is the film box's Image Display Format;
// filmBoxes is how many film boxes the session composes (each with the four
// images, in turn from another level) before any is printed; sessionPrint
// prints them with one N-ACTION on the film session and deletes the film
// session, instead of an N-ACTION and an N-DELETE per film box;
// printerStatus is the Printer Status the printer's N-GET must answer;
// callingAe is the calling AE title (DCMJS); tls ({ca, cert, key}: PEM files)
// speaks DICOM TLS, the server's certificate verified by ca. printJob
// ({printer, flap}) negotiates the Print Job SOP Class: each N-ACTION must
// name its films' jobs, whose events (PENDING first, PRINTING when printer
// is a CUPS queue, DONE last, each naming the printer) the SCU waits for on
// its open association, and N-GETs the job; with flap, it then stops the
// CUPS queue and waits for the printer's FAILURE event, starts it again and
// waits for NORMAL, and only then releases. annotations ({format, texts,
// characterSet}) asks each film box for that Annotation Display Format ID
// and sets the texts at positions 1, 2, … in that character set.
'use strict';

const net = require('net');
const dimse = require('dcmjs-dimse');
const { execFileSync } = require('child_process');
const { Client, Dataset, log, constants } = dimse;
const { CEchoRequest, NGetRequest, NCreateRequest, NSetRequest, NActionRequest, NDeleteRequest } = dimse.requests;
const { NEventReportResponse } = dimse.responses;

// The client writes command and data set in separate writes: without
// TCP_NODELAY every request would wait for the delayed acknowledgement.
const connect = net.Socket.prototype.connect;
net.Socket.prototype.connect = function (...args) {
  this.setNoDelay(true);
  return connect.apply(this, args);
};
log.setLevel('silent');

const [host, port, calledAe, sizeArg] = process.argv.slice(2);
// What the film asks of the print, from VELMORA_FILM_REQUEST (JSON: copies,
// orientation, size, border); by default one portrait 8INX10IN copy.
const film = Object.assign({ copies: '1', orientation: 'PORTRAIT', size: '8INX10IN' },
  JSON.parse(process.env.VELMORA_FILM_REQUEST || '{}'));
const size = Number(sizeArg || 256);
// "noise": the images' pixels vary around their level (a picture deflate
// cannot shrink much, as a CT's), for figures of what a film takes on disk.
const scu = Object.assign({ echoFirst: false, maxPdu: 0, format: 'STANDARD\\2,2', filmBoxes: 1, sessionPrint: false, printerStatus: 'NORMAL', noise: false },
  JSON.parse(process.env.VELMORA_SCU || '{}'));
if (scu.maxPdu) dimse.Implementation.setMaxPduLength(scu.maxPdu);
const [columns, rows] = scu.format.split('\\')[1].split(',').map(Number);
const META = '1.2.840.10008.5.1.1.9';
const FILM_SESSION = '1.2.840.10008.5.1.1.1';
const FILM_BOX = '1.2.840.10008.5.1.1.2';
const IMAGE_BOX = '1.2.840.10008.5.1.1.4';
const PRINTER = '1.2.840.10008.5.1.1.16';
const PRINT_JOB = '1.2.840.10008.5.1.1.14';
const ANNOTATION_BOX = '1.2.840.10008.5.1.1.15';
const PRINTER_CONFIGURATION = '1.2.840.10008.5.1.1.16.376';
// Gray levels of the four images: 8-bit values, then 12-bit values.
const LEVELS = [{ bits: 8, value: 40 }, { bits: 8, value: 110 }, { bits: 12, value: 2600 }, { bits: 12, value: 3700 }];

let failures = 0;
function check(what, ok, detail) {
  console.log(`${ok ? 'ok' : 'FAIL'} ${what}${detail === undefined ? '' : ': ' + detail}`);
  if (!ok) failures++;
}

function imageDataset(level, position) {
  const count = size * size;
  let pixels;
  if (level.bits === 8) {
    pixels = new Uint8Array(count).fill(level.value);
  } else {
    pixels = new Uint16Array(count).fill(level.value);
  }
  if (scu.noise) {
    const spread = level.bits === 8 ? 30 : 480;
    for (let i = 0; i < count; i++) pixels[i] = Math.max(0, level.value + Math.floor((Math.random() - 0.5) * spread));
  }
  return new Dataset({
    ImageBoxPosition: position,
    BasicGrayscaleImageSequence: [{
      SamplesPerPixel: 1,
      PhotometricInterpretation: 'MONOCHROME2',
      Rows: size,
      Columns: size,
      BitsAllocated: level.bits === 8 ? 8 : 16,
      BitsStored: level.bits,
      HighBit: level.bits - 1,
      PixelRepresentation: 0,
      PixelData: [pixels.buffer],
      _vrMap: { PixelData: level.bits === 8 ? 'OB' : 'OW' },
    }],
  });
}

const client = new Client();
const requests = [];
// `sent` (for an N-CREATE): the attributes asked, each of which the response
// names as used. The status is Success where all are used as sent, and the
// warning 0x0116 (value out of range) where one is named otherwise; the
// values named are printed for the script that checks the film.
// `gone` (for an N-GET): whether the instance may be deleted by now, which
// is then answered 0x0112 (no such instance).
function add(name, request, onResponse, sent, gone) {
  request.on('response', (response) => {
    const d = response.getDataset() ? response.getDataset().getElements() : {};
    if (gone && gone() && response.getStatus() === 0x0112) {
      check(`${name}: deleted, as its end was confirmed`, true);
      return;
    }
    const replaced = Object.keys(sent || {}).filter((key) => String(d[key]) !== String(sent[key]));
    replaced.forEach((key) => console.log(`used ${key} ${d[key]}`));
    const expected = replaced.length ? 0x0116 : 0;
    check(`${name} status ${expected ? 'warning 0x0116, ' + replaced.join(' ') + ' replaced' : 'Success'}`,
      response.getStatus() === expected, response.getStatus());
    if (onResponse) onResponse(response);
  });
  requests.push(request);
  client.addRequest(request);
}

if (scu.echoFirst) add('C-ECHO', new CEchoRequest());
add('N-GET printer', new NGetRequest(PRINTER, '1.2.840.10008.5.1.1.17', [], META), (r) => {
  const d = r.getDataset() ? r.getDataset().getElements() : {};
  check(`printer status ${scu.printerStatus}`, d.PrinterStatus === scu.printerStatus, d.PrinterStatus);
  const info = scu.printerStatus === 'NORMAL' ? 'NORMAL' : 'PRINTER DOWN';
  check(`printer status info ${info}`, d.PrinterStatusInfo === info, d.PrinterStatusInfo);
});

const session = new NCreateRequest(FILM_SESSION, '', META);
session.setDataset(new Dataset({ NumberOfCopies: film.copies, PrintPriority: 'MED', MediumType: 'PAPER', FilmDestination: 'MAGAZINE' }));
const isUid = (uid) => typeof uid === 'string' && /^2\.25\.[0-9]+(\.[0-9]+)*$/.test(uid) && uid.length <= 64;
const seen = new Set();
function fresh(what, uid) {
  check(`${what} UID of its own`, isUid(uid) && !seen.has(uid), uid);
  seen.add(uid);
}

// The film boxes, each with its image boxes; film box f begins at level f.
const films = [...Array(scu.filmBoxes).keys()].map((f) => ({
  box: new NCreateRequest(FILM_BOX, '', META),
  images: LEVELS.map((_, i) => {
    const request = new NSetRequest(IMAGE_BOX, '', META);
    request.setDataset(imageDataset(LEVELS[(i + f) % LEVELS.length], i + 1));
    return request;
  }),
  annotations: (scu.annotations ? scu.annotations.texts : []).map((text, i) => {
    const request = new NSetRequest(ANNOTATION_BOX, '');
    request.setDataset(new Dataset({ SpecificCharacterSet: scu.annotations.characterSet, AnnotationPosition: i + 1, TextString: text }));
    return request;
  }),
  action: new NActionRequest(FILM_BOX, '', 1, META),
  remove: new NDeleteRequest(FILM_BOX, '', META),
}));
const sessionAction = new NActionRequest(FILM_SESSION, '', 1, META);
const sessionRemove = new NDeleteRequest(FILM_SESSION, '', META);
let sessionUid;

const boxAsked = {};  // what the film boxes ask of the print, once the session is known
add('N-CREATE film session', session, (r) => {
  sessionUid = r.getAffectedSopInstanceUid();
  fresh('film session', sessionUid);
  sessionAction.setRequestedSopInstanceUid(sessionUid);
  sessionRemove.setRequestedSopInstanceUid(sessionUid);
  const d = r.getDataset() ? r.getDataset().getElements() : {};
  check('film session medium echoed', d.MediumType === 'PAPER', d.MediumType);
  const box = {
    ImageDisplayFormat: scu.format,
    FilmOrientation: film.orientation,
    FilmSizeID: film.size,
    ReferencedFilmSessionSequence: [{ ReferencedSOPClassUID: FILM_SESSION, ReferencedSOPInstanceUID: sessionUid }],
  };
  if (film.border) box.BorderDensity = film.border;
  Object.assign(boxAsked, { FilmOrientation: box.FilmOrientation, FilmSizeID: box.FilmSizeID },
    film.border ? { BorderDensity: film.border } : {});
  if (scu.annotations) box.AnnotationDisplayFormatID = scu.annotations.format;
  films.forEach((f) => f.box.setDataset(new Dataset(box)));
}, { NumberOfCopies: film.copies });

films.forEach((f, n) => {
  add(`N-CREATE film box ${n}`, f.box, (r) => {
    const uid = r.getAffectedSopInstanceUid();
    fresh(`film box ${n}`, uid);
    const d = r.getDataset() ? r.getDataset().getElements() : {};
    const boxes = d.ReferencedImageBoxSequence || [];
    check('an image box per cell', boxes.length === columns * rows, boxes.length);
    boxes.forEach((box, i) => {
      fresh(`image box ${i}`, box.ReferencedSOPInstanceUID);
      if (f.images[i]) f.images[i].setRequestedSopInstanceUid(box.ReferencedSOPInstanceUID);
    });
    const annotationBoxes = d.ReferencedBasicAnnotationBoxSequence || [];
    check('an annotation box per text position', !scu.annotations || annotationBoxes.length === Number(scu.annotations.format),
      annotationBoxes.length);
    f.annotations.forEach((request, i) => request.setRequestedSopInstanceUid((annotationBoxes[i] || {}).ReferencedSOPInstanceUID));
    const sessionRef = (d.ReferencedFilmSessionSequence || [])[0] || {};
    check('film session referenced', sessionRef.ReferencedSOPInstanceUID === sessionUid, sessionRef.ReferencedSOPInstanceUID);
    f.action.setRequestedSopInstanceUid(uid);
    f.remove.setRequestedSopInstanceUid(uid);
  }, boxAsked);
  f.images.forEach((request, i) => add(`N-SET film box ${n} image box ${i}`, request));
  f.annotations.forEach((request, i) => add(`N-SET film box ${n} annotation ${i + 1}`, request));
});
// The print jobs named by the N-ACTIONs, with the events heard of each.
const jobs = new Map();
const jobGet = new NGetRequest(PRINT_JOB, '', []);
function takeJobs(name, response) {
  if (!scu.printJob) return;
  const d = response.getDataset() ? response.getDataset().getElements() : {};
  // (2120,0070), which dcmjs's dictionary names as retired with the print queue.
  const named = (d.RETIRED_ReferencedPrintJobSequence || []).map((item) => item.ReferencedSOPInstanceUID);
  const printed = scu.sessionPrint ? films.length : 1;
  check(`${name} names its films' print jobs`, named.length === printed && named.every(isUid), JSON.stringify(named));
  named.forEach((uid) => jobs.set(uid, []));
  if (named.length) jobGet.setRequestedSopInstanceUid(named[0]);
}
if (scu.sessionPrint) {
  add('N-ACTION print the film session', sessionAction, (r) => takeJobs('N-ACTION', r));
  add('N-DELETE film session', sessionRemove);
} else {
  films.forEach((f, n) => add(`N-ACTION print film box ${n}`, f.action, (r) => takeJobs(`N-ACTION ${n}`, r)));
  films.forEach((f, n) => add(`N-DELETE film box ${n}`, f.remove));
}
if (scu.printJob) {
  add('N-GET printer configuration', new NGetRequest(PRINTER_CONFIGURATION, '1.2.840.10008.5.1.1.17.376', []), (r) => {
    const d = r.getDataset() ? r.getDataset().getElements() : {};
    const item = (d.PrinterConfigurationSequence || [])[0] || {};
    const classes = [].concat(item.SOPClassesSupported || []);
    check('the configuration names the classes served', classes.includes(PRINT_JOB) && classes.includes(META), classes.join('\\'));
    check('the configuration names the bit depths', item.MemoryBitDepth === 16 && item.PrintingBitDepth === 8,
      `${item.MemoryBitDepth}/${item.PrintingBitDepth}`);
    check('the configuration names the printer', String(item.ConfigurationInformationDescription).includes(scu.printJob.printer),
      item.ConfigurationInformationDescription);
  });
  add('N-GET print job', jobGet, (r) => {
    const d = r.getDataset() ? r.getDataset().getElements() : {};
    check('the job is the film\'s', ['PENDING', 'PRINTING', 'DONE'].includes(d.ExecutionStatus), d.ExecutionStatus);
    check('the job names its originator', d.Originator === (scu.callingAe || 'DCMJS'), d.Originator);
    check('the job names its printer', d.PrinterName === scu.printJob.printer, d.PrinterName);
  }, undefined, () => [...jobs.values()].some((types) => types.includes(3) || types.includes(4)));
}

// Events of the jobs and of the printer; the association is released once
// every job is done and the printer's flap (if asked) has been heard.
const printerEvents = [];
let flap = scu.printJob && scu.printJob.flap ? 'ahead' : 'none';
function allDone() {
  return jobs.size > 0 && [...jobs.values()].every((types) => types.includes(3));
}
function goOn() {
  if (!allDone()) return;
  if (flap === 'ahead') {
    flap = 'stopped';
    execFileSync('cupsdisable', [scu.printJob.printer]);
  } else if (flap === 'stopped' && printerEvents.some((e) => e.type === 3)) {
    flap = 'started';
    execFileSync('cupsenable', [scu.printJob.printer]);
  } else if ((flap === 'none' || (flap === 'started' && printerEvents.at(-1).type === 1)) && client.network) {
    flap = flap === 'none' ? 'released' : 'heard';
    client.network.sendAssociationReleaseRequest();
  }
}
client.on('nEventReportRequest', (request, respond) => {
  const d = request.getDataset() ? request.getDataset().getElements() : {};
  if (request.getAffectedSopClassUid() === PRINT_JOB) {
    const types = jobs.get(request.getAffectedSopInstanceUid());
    check('an event of a job the N-ACTION named', types !== undefined, request.getAffectedSopInstanceUid());
    if (types) types.push(request.getEventTypeId());
    check('the job\'s event names its printer', d.PrinterName === scu.printJob.printer, d.PrinterName);
  } else {
    printerEvents.push({ type: request.getEventTypeId(), info: d.PrinterStatusInfo });
  }
  const response = NEventReportResponse.fromRequest(request);
  response.setStatus(constants.Status.Success);
  respond(response);
  goOn();
});

let released = false;
client.on('associationReleased', () => { released = true; });
client.on('associationRejected', (result) => check('association accepted', false, JSON.stringify(result)));
client.on('networkError', (e) => check('network', false, e.message));
client.on('closed', () => {
  check('A-RELEASE-RP received', released);
  if (scu.printJob) {
    for (const [uid, types] of jobs) {
      check(`job ${uid}: pending first, done last`, types[0] === 1 && types.at(-1) === 3, types.join(','));
      if (scu.printJob.printer !== 'Palisandervox') check(`job ${uid}: printing in CUPS`, types.includes(2), types.join(','));
    }
    if (scu.printJob.flap) {
      const failure = printerEvents.find((e) => e.type === 3);
      check('the stopped printer is a FAILURE event', failure && failure.info === 'PRINTER DOWN', JSON.stringify(printerEvents));
      check('and NORMAL again once started', flap === 'heard' && printerEvents.at(-1).type === 1, JSON.stringify(printerEvents));
    }
  }
  check('every response received', requests.every((r) => r.responded), '');
  process.exit(failures === 0 ? 0 : 1);
});
requests.forEach((r) => r.on('response', () => { r.responded = true; }));
// tls: {ca, cert, key} (PEM files) speaks DICOM TLS, TLS 1.2 and up, the server verified by ca.
const fs = require('fs');
const securityOptions = scu.tls && {
  ca: fs.readFileSync(scu.tls.ca),
  ...(scu.tls.cert ? { cert: fs.readFileSync(scu.tls.cert), key: fs.readFileSync(scu.tls.key) } : {}),
  rejectUnauthorized: true,
  minVersion: 'TLSv1.2',
};
// Waiting for the jobs' events holds the association open (at most 30 s).
client.send(host, Number(port), scu.callingAe || 'DCMJS', calledAe,
  { associationLingerTimeout: scu.printJob ? 30000 : 0, ...(securityOptions ? { securityOptions } : {}) });
